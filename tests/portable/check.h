#pragma once
// A few checks for the test programs that need no window and run on every host, Windows under
// Wine included: each failed check prints where it failed and in which case, and main's result
// counts them.

#include <iostream>
#include <sstream>
#include <string>

namespace check {

struct State {
    int failures = 0;
    int checks = 0;
    std::string caseName;
};

inline State& state() {
    static State s;
    return s;
}

// Names the case the following checks belong to, as long as it lives.
class Case {
public:
    explicit Case(std::string name) : m_previous(state().caseName) {
        state().caseName = std::move(name);
    }
    ~Case() { state().caseName = m_previous; }
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;

private:
    std::string m_previous;
};

inline void fail(const char* file, int line, const std::string& what) {
    ++state().failures;
    std::cerr << file << ':' << line << ": [" << state().caseName << "] " << what << '\n';
}

template <class A, class B>
void equal(const A& actual, const B& expected, const char* actualText, const char* file, int line) {
    ++state().checks;
    if (actual == expected)
        return;
    std::ostringstream what;
    what << actualText << " is " << actual << ", expected " << expected;
    fail(file, line, what.str());
}

inline void skip(const std::string& reason) {
    std::cout << "skipped [" << state().caseName << "]: " << reason << '\n';
}

// The program's exit code: failed when a check failed or none ran.
inline int result() {
    std::cout << state().checks << " checks, " << state().failures << " failed\n";
    return state().failures == 0 && state().checks > 0 ? 0 : 1;
}

} // namespace check

#define CHECK_EQ(actual, expected) ::check::equal((actual), (expected), #actual, __FILE__, __LINE__)
#define CHECK(condition) CHECK_EQ(static_cast<bool>(condition), true)
