#pragma once

#include <stdexcept>

// A drawing operation that cannot go on. The codes are the classic run-time error numbers that
// hosts of the control already know.
class ProgressBarError : public std::runtime_error
{
public:
    enum Code : int
    {
        Overflow = 6,
        SubscriptOutOfRange = 9
    };

    explicit ProgressBarError(Code code)
        : std::runtime_error(code == Overflow ? "Overflow" : "Subscript out of range")
        , m_code(code)
    {}

    Code code() const { return m_code; }

private:
    Code m_code;
};
