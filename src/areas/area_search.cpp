#include "areas/area_search.h"

// Placeholder until the search lands: nothing is found.
bool findProcessingAreas(nlohmann::json) { return false; }
