// The largest response body the bridge holds in memory for one call.
//
// DOWNLOAD_FILE, SAVE_FILE_TO_DOWNLOADS (from a URL) and HTTP_REQUEST read the
// whole body before they write or reply it; HTTP_REQUEST then encodes it again
// for the page. A larger body is refused as it arrives (or at once, when its
// declared length says so) with a failure reply. Larger files go through
// DOWNLOAD_TO_PATH or the stream route, which never hold a body whole.
#pragma once

#include <cstdint>

namespace brevina {

inline constexpr std::int64_t maxInMemoryBodyBytes = 64 * 1024 * 1024;

}  // namespace brevina
