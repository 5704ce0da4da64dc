/*
 * Counts down frames that do no waiting, and lets waiting frames run until a wall-clock deadline
 * fixed at construction.
 */
#include "testing/FrameBudget.h"

#include <thread>

namespace testing_support {

FrameBudget::FrameBudget(int frames, std::chrono::seconds hang)
    : left_(frames), giveUp_(std::chrono::steady_clock::now() + hang) {}

bool FrameBudget::next(bool waiting) {
    // Post-decrement: with 3 frames, three calls return true and the fourth returns false.
    if (!waiting) return left_-- > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::steady_clock::now() < giveUp_;
}

}  // namespace testing_support
