#pragma once

#include <memory>
#include <utility>

namespace sylke {

// Creates a widget or object that its parent's object tree owns and deletes.
template <class T, class Parent, class... Args>
T* MakeChild(Parent* parent, Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)..., parent).release();
}

}  // namespace sylke
