/*
 * Joins number, time label and extension, so names begin "0_", "1_".
 */
#include "util/picture_name.h"

#include "util/time_label.h"

std::string scanPictureName(int number, int positionMs) {
    return std::to_string(number) + "_" + getSafeTimeLabel(positionMs) + PICTURE_EXTENSION;
}
