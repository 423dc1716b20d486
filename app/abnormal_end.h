#pragma once

namespace sylke {

// A failed allocation anywhere in the process, any exception that nothing caught, and in an
// unattended run an abort or a crash, end the run as trouble rather than as an abort: the pending
// temporary report file is removed (the earlier report stays), one trouble line says why, an
// unattended run writes its verdict line "sylke: incident: N problème(s)", and the process exits
// with 2.
// An unattended run that a library ends before main has begun ends so too.
void EndAbnormalRunsAsTrouble(bool autoMode);
// Called first thing in main: from then on an exit is the program's own.
void MainHasBegun();

class AutoRun;
// The unattended run whose trouble the verdict line of such an end counts; null for none.
void CountTroublesOf(const AutoRun* run);

}  // namespace sylke
