// SdkStatus: the state of one SDK bundle on disk.
#pragma once

namespace brevina {

enum class SdkStatus {
    unknown,      // a check has just begun
    downloading,  // the archive is being fetched
    extracting,   // the archive is being unpacked
    ready,        // a usable copy is on disk
    error,        // no usable copy is on disk and the download failed
};

}  // namespace brevina
