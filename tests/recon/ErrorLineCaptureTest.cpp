/*
 * Checks that a live ErrorLineCapture collects each stderr line beginning with "[ERROR]", even one
 * written in pieces from another thread or left unterminated, while passing every byte on to
 * stderr unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "recon/ErrorLineCapture.h"

using PELK::ErrorLineCapture;

TEST(ErrorLineCapture, KeepsWholeErrorLinesAndPassesEverythingOn) {
    const std::string written = "[WARNING] Found zero-length normals: 3\n[ERROR] first\nnot an [ERROR] line\n";
    testing::internal::CaptureStderr();
    std::vector<std::string> lines;
    {
        ErrorLineCapture capture;
        std::fputs(written.c_str(), stderr);
        // Written in pieces from another thread, and without a line end at the close.
        std::thread([] {
            std::fputs("[ERR", stderr);
            std::fputs("OR] second", stderr);
        }).join();
        // finish returns the unterminated "[ERROR] second" as a line; later writes still reach
        // stderr but are not collected.
        lines = capture.finish();
        std::fputs("\n[ERROR] after the capture\n", stderr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), written + "[ERROR] second\n[ERROR] after the capture\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] first", "[ERROR] second"}));
}
