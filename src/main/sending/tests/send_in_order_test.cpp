// The order and the stopping rule of sending the waiting visits.
#include "main/sending/send_in_order.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Each case gives one scripted outcome per visit. send_in_order is expected to try the visits in
// list order, stop at the first failure and return it, or return the last appointment id when
// every visit succeeds. The start callback must run once only for the offline, 429, 500 and 503
// failures, and never for a success or any other failure.
TEST(SendInOrder, StopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> outcomes;  // per visit: an appointment id, or "!" and a failure
    std::string want;                   // the same form
    std::size_t tried;
    bool sender_started;
  } cases[] = {
      {"no visit", {}, "!nothing_unsent", 0, false},
      {"all sent", {"apt-1", "apt-2", "apt-3"}, "apt-3", 3, false},
      {"second fails with 500", {"apt-1", "!server_500", "apt-3"}, "!server_500", 2, true},
      {"oldest is another clinician's", {"!other_account", "apt-2"}, "!other_account", 1, false},
      {"no owner", {"!owner_unknown"}, "!owner_unknown", 1, false},
      {"offline", {"!offline"}, "!offline", 1, true},
      {"too many requests", {"!server_429"}, "!server_429", 1, true},
      {"service unavailable", {"apt-1", "!server_503"}, "!server_503", 2, true},
      {"conflict", {"!server_409"}, "!server_409", 1, false},
      {"forbidden", {"!server_403"}, "!server_403", 1, false},
      {"another upload runs", {"!busy", "apt-2"}, "!busy", 1, false},
      {"signed out", {"!signed_out"}, "!signed_out", 1, false},
      {"a sentence",
       {"!The recording couldn't be saved. Please record the visit again."},
       "!The recording couldn't be saved. Please record the visit again.",
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VisitDir> visits;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      // Each visit's id is expected to be its index, which lets the tried order be checked against
      // "0", "1", "2".
      visits.push_back(VisitDir{"/visits/" + std::to_string(i), {}});
    }
    std::vector<std::string> tried;
    int started = 0;
    const Result<std::string> got = send_in_order(
        visits,
        [&](const VisitDir& dir) -> Result<std::string> {
          tried.push_back(dir.id());
          // The n-th call answers with the n-th outcome; a leading "!" makes the rest of the text
          // the failure code.
          const std::string& outcome = c.outcomes[tried.size() - 1];
          if (outcome.starts_with("!")) return fail(outcome.substr(1));
          return outcome;
        },
        [&] { ++started; });
    // Both kinds of result are put into the form used by `want`, so "!server_500" matches a
    // failure and "apt-3" matches a success.
    EXPECT_EQ(got.ok() ? got.value() : "!" + got.error(), c.want);
    ASSERT_EQ(tried.size(), c.tried);
    for (std::size_t i = 0; i < tried.size(); ++i) EXPECT_EQ(tried[i], std::to_string(i));
    EXPECT_EQ(started, c.sender_started ? 1 : 0);
  }
}

}  // namespace
}  // namespace orv
