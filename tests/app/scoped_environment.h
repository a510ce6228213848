#pragma once
// Sets or removes environment variables for one test and puts back what was there before.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            it->value ? qputenv(it->name, *it->value) : qunsetenv(it->name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // An empty optional removes the variable.
    void set(const char* name, const std::optional<QByteArray>& value) {
        saved_.push_back({name, qEnvironmentVariableIsSet(name)
                                    ? std::optional<QByteArray>(qgetenv(name))
                                    : std::nullopt});
        value ? qputenv(name, *value) : qunsetenv(name);
    }

  private:
    struct Saved {
        const char* name;
        std::optional<QByteArray> value;
    };
    std::vector<Saved> saved_;
};
