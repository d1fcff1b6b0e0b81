// The members the simulator adds to the printed tables, each with its leading
// comma; none where the simulator is not built.
#pragma once

#include <string>

std::string simFigures();
