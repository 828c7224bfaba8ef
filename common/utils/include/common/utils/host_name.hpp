#pragma once
// The machine's host name as an outside dependency, so that tests can give a
// fixed name (or one that is not valid UTF-8).

#include <string>

namespace common::utils {

class HostName {
public:
    virtual ~HostName() = default;
    // The node name as the operating system reports it: raw bytes, not
    // necessarily valid UTF-8; empty when it cannot be read.
    virtual std::string host_name() const = 0;
};

class SystemHostName final : public HostName {
public:
    std::string host_name() const override;
};

class FakeHostName final : public HostName {
public:
    explicit FakeHostName(std::string name) : name_(std::move(name)) {}
    std::string host_name() const override { return name_; }

private:
    std::string name_;
};

}  // namespace common::utils
