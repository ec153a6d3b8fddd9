#pragma once
// The fast cut-out of a processing area: only the small window of the turned
// frame that the crop reads is computed, with the same bytes as the whole-frame
// form cutOutArea (frame_difference.h), which stays the reference.
//
// cutOutArea turns the whole frame with cv::warpAffine and then takes the crop
// with cv::getRectSubPix, which reads a (w+1) x (h+1) block of the turned frame
// around the area's centre. cv::warpAffine computes each output pixel from a
// fixed-point source position (1/32 pixel) that it derives from the inverted
// matrix; here the same positions are built once per area as cv::remap maps for
// that block alone, and the block is filled with the same interpolation
// (remapCubic, cubic_remap.h, for BGR frames; cv::remap for any other type).
// The block is clamped to the frame, so that where the crop leaves the frame the
// block's border is the frame's border and getRectSubPix repeats the same
// pixels. These are internals of OpenCV: the scan checks on the first frame that
// both forms agree and keeps the reference form otherwise.
//
// Coordinates are full-resolution frame pixels, origin top left, y down.

#include <opencv2/core.hpp>

// The block of the turned frame that getRectSubPix reads for a crop of cropSize
// centred on centre, clamped to a frame of frameSize (at least one pixel wide
// and high, also when the crop lies wholly outside the frame).
cv::Rect areaCutOutWindow(const cv::Point2f& centre, const cv::Size& cropSize, const cv::Size& frameSize);

// The remap maps that give, for every pixel of window, the source position that
// cv::warpAffine with rotation (2x3, CV_64F, not inverted) uses: map1 CV_16SC2
// (integer source pixel), map2 CV_16UC1 (index of the 1/32-pixel fraction).
// map2 is left empty when every fraction is 0 (an upright area, or one turned
// by whole pixels): the bicubic weights are then those of the source pixel
// alone, and the nearest-pixel remap gives the same bytes at a fraction of the
// cost. Both maps are left empty when every source position is the pixel
// itself (an upright area: the rotation by 0 degrees is the identity): the
// window is then the frame's own pixels and is not copied.
void buildCutOutMaps(const cv::Mat& rotation, const cv::Rect& window, cv::Mat& map1, cv::Mat& map2);

// Fills windowBuffer (reused; window's size, frame's type) from frame through
// the maps (bicubic; nearest pixel when map2 is empty; the frame itself when
// both are) and writes into crop (reused) the cropSize patch centred on
// centre. Gives the bytes of
// cutOutArea(frame, area, rotation, cropSize) when window and maps were made by
// the two functions above for the same area and frame size.
void cutOutAreaWindow(const cv::Mat& frame, const cv::Point2f& centre, const cv::Size& cropSize, const cv::Rect& window,
                      const cv::Mat& map1, const cv::Mat& map2, cv::Mat& windowBuffer, cv::Mat& crop);
