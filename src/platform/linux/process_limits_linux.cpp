#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process_limits.h"

namespace orv {
namespace {

constexpr rlim_t kStack = rlim_t(8) << 20;
constexpr rlim_t kOpenFiles = 1024;
// Some tools walk every descriptor number the limit allows before they start
// a program, so a huge soft limit slows them to a crawl; more than this an
// installation never needs.
constexpr rlim_t kOpenFilesCap = 65536;

enum class Rule { kUnlimited, kStack, kOpenFiles, kOff };

struct Wanted {
  int resource;
  const char* name;
  Rule rule;
};

// A package manager that is cut off halfway through leaves the system's
// package database broken, so nothing may end it early: no file size, time
// or memory bound. A core dump of a root process could carry what it read.
constexpr Wanted kWanted[] = {
    {RLIMIT_FSIZE, "file size", Rule::kUnlimited}, {RLIMIT_CPU, "CPU time", Rule::kUnlimited},
    {RLIMIT_DATA, "data size", Rule::kUnlimited},  {RLIMIT_AS, "address space", Rule::kUnlimited},
    {RLIMIT_STACK, "stack size", Rule::kStack},    {RLIMIT_NOFILE, "open files", Rule::kOpenFiles},
    {RLIMIT_CORE, "core file size", Rule::kOff},
};

// The hard limit is raised only as far as the soft one needs; one already
// higher stays.
rlimit limits_for(Rule rule, const rlimit& now) {
  switch (rule) {
    case Rule::kUnlimited:
      return {RLIM_INFINITY, RLIM_INFINITY};
    case Rule::kStack:
      return {kStack, std::max(now.rlim_max, kStack)};
    case Rule::kOpenFiles: {
      const rlim_t soft = std::clamp(now.rlim_cur, kOpenFiles, kOpenFilesCap);
      return {soft, std::max(now.rlim_max, soft)};
    }
    case Rule::kOff:
      return {0, 0};
  }
  return now;
}

}  // namespace

Status set_install_limits() {
  for (const Wanted& wanted : kWanted) {
    rlimit now{};
    if (::getrlimit(wanted.resource, &now) != 0)
      return fail(std::string("cannot read the ") + wanted.name +
                  " limit: " + std::strerror(errno));
    const rlimit set = limits_for(wanted.rule, now);
    if (::setrlimit(wanted.resource, &set) != 0)
      return fail(std::string("cannot set the ") + wanted.name + " limit: " + std::strerror(errno));
  }
  return {};
}

}  // namespace orv
