#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace sylke {

// The source unit named by failure captions.
inline constexpr std::string_view kFctFileName = "fct.cpp";

// Copies the characters with one space between groups of three, counted from the
// right. Every character counts, a leading minus sign included ("-123" -> "- 123").
std::string GroupDigits(std::string_view number);

// What follows the last "/" of a path: a listing row's folder name.
std::string LastPathPart(std::string_view path);

// A byte total as a listing shows it: whole units of 1024 bytes, digits grouped.
std::string SizeText(std::int64_t bytes);

// Expands %D (days), %H, %M, %S (two digits, within the day/hour/minute) and %%;
// a percent sign with any other character is dropped together with it.
std::string FormatElapsed(std::int64_t seconds, std::string_view format);

// strftime of the local time; empty when the conversion fails or does not fit in 128 bytes.
std::string FormatLocalTime(std::time_t when, const char* format);

// "Fichier : fct.cpp Ligne : <line>"
std::string ErrorCaption(int line);
// "Fichier : fct.cpp Ligne : <line> ==><item>"
std::string ErrorCaptionWithItem(int line, std::string_view item);
// "Fichier : fct.cpp Ligne : <line> | <address> "
std::string ErrorCaptionWithRecipient(int line, std::string_view address);

// Reads a listing's size text back: spaces removed, then a signed decimal number
// (leading white space, optional sign, digits; 0 when there are none).
std::int64_t ParseSizeText(std::string_view text);

}  // namespace sylke
