// No simulator is built here (macOS): its figures are not checked.
#include <string>

#include "sim_figures.h"

std::string simFigures() { return ""; }
