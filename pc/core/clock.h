#pragma once
// Time of the machine. One clock serves everything that waits: the wall-clock
// date and time, the BIOS tick count, and the monotonic microseconds devices
// measure character times and pauses with. The host clock serves real runs;
// the simulated clock advances only when told, and by a small fixed step at
// every idle call, so a polling loop moves forward in simulated time.

#include <cstdint>
#include <memory>

namespace pc {

struct DateTime {
    uint16_t year = 1980;
    uint8_t month = 1;      // 1-12
    uint8_t day = 1;        // 1-31
    uint8_t dayOfWeek = 2;  // 0 = Sunday (1 January 1980 was a Tuesday)
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};

// BIOS timer ticks in a day: 18.2 Hz with the PC's exact count at midnight.
constexpr uint32_t TICKS_PER_DAY = 1573040;
constexpr int64_t MICROSECONDS_PER_DAY = 86400LL * 1000000;

// A date and time with its day of the week worked out.
DateTime MakeDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                      uint8_t second = 0, uint8_t hundredths = 0);

// Local wall time as microseconds since 1970-01-01 00:00 local time (a
// timezone-free count that converts to a civil date with plain arithmetic).
DateTime ToDateTime(int64_t localUs);
int64_t FromDateTime(const DateTime& dt);
// Ticks since midnight for a local time.
uint32_t TicksSinceMidnight(int64_t localUs);

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall time, in microseconds (see ToDateTime).
    virtual int64_t LocalNowUs() = 0;
    // Monotonic microseconds for measuring intervals; never goes back.
    virtual int64_t MonotonicUs() = 0;
    // Called once per idle call of the machine.
    virtual void OnIdle() {}
    virtual bool IsSimulated() const { return false; }
};

class HostClock final : public Clock {
public:
    int64_t LocalNowUs() override;
    int64_t MonotonicUs() override;

private:
    int64_t offsetUs_ = 0;       // local minus UTC, refreshed once a minute
    int64_t offsetValidUntil_ = 0;
};

class SimulatedClock final : public Clock {
public:
    static constexpr int64_t DEFAULT_IDLE_STEP_US = 1000;

    explicit SimulatedClock(const DateTime& start = {});
    int64_t LocalNowUs() override { return nowUs_; }
    // Monotonic time is the same count: simulated time never goes back.
    int64_t MonotonicUs() override { return nowUs_; }
    void OnIdle() override { nowUs_ += idleStepUs_; }
    bool IsSimulated() const override { return true; }

    void Set(const DateTime& dt) { nowUs_ = FromDateTime(dt); }
    void SetUs(int64_t localUs) { nowUs_ = localUs; }
    void Advance(int64_t us) { nowUs_ += us; }
    void AdvanceMs(int64_t ms) { nowUs_ += ms * 1000; }
    void SetIdleStep(int64_t us) { idleStepUs_ = us; }
    int64_t IdleStep() const { return idleStepUs_; }

private:
    int64_t nowUs_;
    int64_t idleStepUs_ = DEFAULT_IDLE_STEP_US;
};

// The machine's clock (a host clock until one is installed).
Clock& MachineClock();
void SetMachineClock(std::unique_ptr<Clock> clock);
// The installed clock as a simulated one, or null.
SimulatedClock* SimulatedMachineClock();

}  // namespace pc
