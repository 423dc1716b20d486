#pragma once

namespace sylke {

class RemoteConnection;

// The connections of a scan's sides that lie on another machine; null for a local side. The
// passes after the walk ask them what they would otherwise read from the disk.
struct RemoteLinks {
    RemoteConnection* source = nullptr;
    RemoteConnection* mirror = nullptr;
    bool Any() const { return source != nullptr || mirror != nullptr; }
};

}  // namespace sylke
