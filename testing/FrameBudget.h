#pragma once
// A test loop's bound in frames. Textures decode on worker threads in real time, which a loaded
// machine stretches, so a frame that waits on them is not counted: those waits share a wall-clock
// bound of their own, long enough to tell only a decoder that stopped.
#include <chrono>

namespace testing_support {

class FrameBudget {
public:
    explicit FrameBudget(int frames, std::chrono::seconds hang = std::chrono::seconds(120));
    // Whether one more frame may run. `waiting`: work on other threads is outstanding; this
    // thread then gives it a millisecond, and the frame is not counted.
    bool next(bool waiting);

private:
    int left_;
    std::chrono::steady_clock::time_point giveUp_;
};

}  // namespace testing_support
