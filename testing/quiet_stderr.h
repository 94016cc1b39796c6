// For a suite whose program is to write nothing on standard error: included
// by one file of the suite, it sends the process's standard error into a file
// while the tests run and fails the run when anything arrived there, quoting
// it. CTest runs each test in a process of its own, so a line is the test's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_support {

class QuietStderr : public ::testing::Environment {
public:
    void SetUp() override {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (!file_) return;
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    void TearDown() override {
        if (!file_) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::string written;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) written.append(buffer, n);
        std::fclose(file_);
        file_ = nullptr;
        EXPECT_EQ(written, "") << "the program wrote on standard error";
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

inline ::testing::Environment* const quiet_stderr = ::testing::AddGlobalTestEnvironment(new QuietStderr);

} // namespace testing_support
