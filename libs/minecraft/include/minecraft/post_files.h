// The downloads of one game-library operation from one assembly post: the service client's
// post files (tarvikapi/post_files.h), from the mirror origin alone, the trust in
// minecraft/trust.json.
#pragma once

#include "tarvikapi/post_files.h"

namespace minecraft {

using tarvikapi::PostFiles;

}  // namespace minecraft
