/*
 * Checks VideoCaptureDevice::isDevicePath against a table of accepted and refused strings: missing
 * or non-digit suffixes, appended pipeline text, a trailing slash, parent segments, other folders,
 * relative paths, a minus sign and a very long digit run.
 */
#include "platform/camera/VideoCaptureDevice.h"

#include <gtest/gtest.h>

using namespace vistrel;

// The default pipeline is only ever given a device path of this one shape.
TEST(VideoCaptureDeviceTest, OnlyDevVideoWithDigitsIsADevicePath)
{
    struct Case {
        const char *path;
        bool accepted;
    } cases[] = {
        {"/dev/video0", true},
        {"/dev/video12", true},
        {"/dev/video", false},
        {"/dev/videoX", false},
        {"/dev/video0 ! filesink location=/tmp/x", false},
        {"/dev/video0/", false},
        {"/dev/../dev/video0", false},
        {"/tmp/video0", false},
        {"dev/video0", false},
        {"/dev/video-1", false},
        {"/dev/video1234567890", false},
    };
    // The path is streamed on failure so the one failing row can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(VideoCaptureDevice::isDevicePath(c.path), c.accepted) << c.path;
}
