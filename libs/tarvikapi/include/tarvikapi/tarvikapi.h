// The service client as one include.
#pragma once

#include "tarvikapi/config.h"
#include "tarvikapi/post.h"
#include "tarvikapi/user.h"
