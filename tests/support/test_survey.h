#pragma once
// The bundle the tools' survey reads in a test program, through the shared
// test reader.
#include "tests/support/test_reader.h"
#include "tools/common/track_survey.h"

inline OpenBundle TestBundle;
