// Sets a flag for the length of a scope and puts back what it was, so that a
// sequence nested in another leaves the flag as the outer one holds it.
#pragma once

namespace control {

class FlagScope {
public:
    explicit FlagScope(bool& flag) noexcept : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

}  // namespace control
