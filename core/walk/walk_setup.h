#pragma once

#include <stop_token>

#include "core/walk/parallel_walk.h"

namespace sylke {

// A walk on the pool the environment asks for (SYLKE_WALK_THREADS fixes its size, for a
// benchmark or a slow network share), with every descriptor the hard limit allows.
ParallelWalk MakeWalk(WalkObserver& observer, std::stop_token stop);
// The same with the default pool whatever the environment says: for the walk at the other end
// of a link, which takes nothing from anywhere but its request.
ParallelWalk MakeDefaultWalk(WalkObserver& observer, std::stop_token stop);

}  // namespace sylke
