#pragma once
// The log lives in the platform library, so that platform code can log too; app code keeps including this.
#include "platform/log.h"
