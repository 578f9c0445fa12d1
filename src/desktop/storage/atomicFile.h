// The data files' writer lives in the platform layer so the core shares it.
#pragma once
#include "platform/atomicFile.h"
