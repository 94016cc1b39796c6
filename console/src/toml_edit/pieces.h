// Small holders that keep a document's nodes compact: a large config.toml has
// millions of them, and each carries the layout texts around its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brindle::toml_edit {

// Up to N texts, each present or absent, kept end to end in one string: a
// node's layout (the blanks before a value, its spelling, what follows it) in
// one allocation or none, instead of one optional string each.
template <std::size_t N>
class Pieces {
    static_assert(N <= 8);

public:
    bool has(std::size_t k) const noexcept { return (present_ >> k) & 1u; }
    // The text of piece k (empty when absent).
    std::string_view get(std::size_t k) const noexcept {
        const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
        return std::string_view(text_).substr(begin, ends_[k] - begin);
    }
    std::string_view value_or(std::size_t k, std::string_view fallback) const noexcept {
        return has(k) ? get(k) : fallback;
    }
    void set(std::size_t k, std::string_view piece) {
        replace(k, piece);
        present_ = static_cast<std::uint8_t>(present_ | (1u << k));
    }
    void reset(std::size_t k) {
        replace(k, {});
        present_ = static_cast<std::uint8_t>(present_ & ~(1u << k));
    }
    // Piece k of another holder (present or absent as there).
    void copy_from(const Pieces& other, std::size_t k) {
        if (other.has(k)) set(k, other.get(k));
        else reset(k);
    }

private:
    void replace(std::size_t k, std::string_view piece) {
        const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
        const std::size_t old = ends_[k] - begin;
        text_.replace(begin, old, piece);
        // Texts past 4 GiB are refused before any node is made (document.h).
        const auto grow = static_cast<std::int64_t>(piece.size()) - static_cast<std::int64_t>(old);
        for (std::size_t j = k; j < N; ++j) ends_[j] = static_cast<std::uint32_t>(ends_[j] + grow);
    }

    std::string text_;
    std::array<std::uint32_t, N> ends_{};
    std::uint8_t present_ = 0;
};

// A part of a node that only some kinds carry, on the heap when there is one;
// copied with the node.
template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    const T* get() const noexcept { return p_.get(); }
    // The part, made when there is none yet.
    T& make() {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }

private:
    std::unique_ptr<T> p_;
};

} // namespace brindle::toml_edit
