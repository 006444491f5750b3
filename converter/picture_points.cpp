#include "picture_points.h"

#include "decoder.h"

void appendPicturePoints(const decoder::Picture& picture, PointList& points) {
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* pixel = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x, pixel += 4) {
            // Test blue, green and red together; byte 3 (alpha) stays out of it.
            if ((pixel[0] & pixel[1] & pixel[2]) != 255) {
                points.push_back(PixelPoint{x, y});
            }
        }
    }
}

void LoadPicturePoints(const std::string& path, PointList& points) {
    const decoder::Picture picture = decoder::decodeFile(path);
    // Collect aside and swap in only when complete, so a failure half-way
    // (memory running out) leaves the earlier points untouched.
    PointList fresh;
    appendPicturePoints(picture, fresh);
    points.swap(fresh);
}
