// The program's log, every level, captured as plain message lines while the
// object lives (the previous default logger comes back when it goes); a
// pattern such as "%l: %v" puts each line's level before it.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

class LogCapture {
public:
    explicit LogCapture(const char* pattern = "%v")
        : sink_(std::make_shared<TextSink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::debug);
        logger->set_pattern(pattern);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return sink_->text(); }
    // How many times `line` stands in the log.
    std::size_t count(std::string_view line) const {
        const std::string log = text();
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }

private:
    // The lines so far, read under the lock the program's threads write them
    // under.
    class TextSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t line;
            formatter_->format(msg, line);
            text_.append(line.data(), line.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    std::shared_ptr<TextSink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace testsupport
