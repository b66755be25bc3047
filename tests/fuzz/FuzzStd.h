// The standard headers the fuzz targets' own code uses, precompiled once
// for each width: parsing them was a third of the time to compile the world
// and the model.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>
