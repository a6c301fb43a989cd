#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints as usual and keeps each benchmark's CPU time per iteration, in seconds (the median when
// repeated), so that a benchmark can end with ratios to a baseline measured in the same run. CPU
// time holds up better than wall time on a shared machine.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Wall time for work done in another process, such as a database server.
    enum class Clock
    {
        Cpu,
        Wall
    };

    explicit RatioReporter(Clock clock = Clock::Cpu)
        : m_clock(clock)
    {}

    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            const double time =
                m_clock == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            const double seconds = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[nameOf(run)] = seconds;
            else if (run.run_type == Run::RT_Iteration)
                m_singles[nameOf(run)] = seconds;
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // Seconds per iteration of "name" or "name/argument"; 0 when it did not run.
    double time(const std::string &name) const
    {
        if (const auto found = m_medians.find(name); found != m_medians.end())
            return found->second;
        const auto found = m_singles.find(name);
        return found == m_singles.end() ? 0.0 : found->second;
    }

    // measured / baseline, or 0 when either did not run.
    double ratio(const std::string &measured, const std::string &baseline) const
    {
        const double base = time(baseline);
        return base > 0 ? time(measured) / base : 0.0;
    }

private:
    static std::string nameOf(const Run &run)
    {
        const auto &name = run.run_name;
        return name.args.empty() ? name.function_name : name.function_name + '/' + name.args;
    }

    Clock m_clock;
    std::map<std::string, double> m_medians;
    std::map<std::string, double> m_singles;
};
