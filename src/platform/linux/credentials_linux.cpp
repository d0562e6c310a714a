// Credentials in the Secret Service (gnome-keyring, KWallet) through libsecret.
//
// Two rules shape this file. A locked keyring must read as an error, never as
// "absent": libsecret's simple lookup returns nothing for a locked item, and a
// caller that took that for "absent" would create a second vault key or sign
// the user out. And no call may ever wait on an unlock prompt: nothing here asks
// the service to unlock, and every call is cancelled after a time limit.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/tunable.h"
#include "platform/credentials.h"

namespace orv {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Items are matched on their two attributes only, so an item written by
// another tool (secret-tool store service S account A) is the same item.
const SecretSchema kSchema = {"com.haldenindustries.orvelline.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

const char kLocked[] = "The keyring is locked.";
const char kUnreachable[] = "The keyring could not be reached.";

// Cancels one store call that outlives its time limit (a stuck service, or a
// prompt that nobody can answer).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watcher_([this, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_.get());
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_.get(); }

 private:
  GPtr<GCancellable> cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

std::chrono::milliseconds call_limit() {
  return tunable("ORV_KEYRING_TIMEOUT_MS", std::chrono::seconds(10));
}

AttributesPtr attributes(const std::string& service, const std::string& account) {
  return AttributesPtr(secret_attributes_build(&kSchema, "service", service.c_str(), "account",
                                               account.c_str(), nullptr));
}

Result<GPtr<SecretService>> connect(GCancellable* cancel) {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) return fail(kUnreachable);
  return GPtr<SecretService>(service);
}

// Every matching item, locked ones included (they are never unlocked here).
Result<ItemList> find_items(SecretService* service, const std::string& svc,
                            const std::string& account, bool load_secrets, GCancellable* cancel) {
  auto attrs = attributes(svc, account);
  auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, &kSchema, attrs.get(), flags, cancel, &raw);
  ErrorPtr error(raw);
  if (error) return fail(kUnreachable);
  return ItemList(items);
}

bool any_locked(GList* items) {
  for (GList* l = items; l != nullptr; l = l->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return true;
  return false;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    Deadline deadline(call_limit());
    auto conn = connect(deadline.get());
    if (!conn) return std::move(conn).take_error();
    auto items =
        find_items(conn->get(), std::string(service), std::string(account), true, deadline.get());
    if (!items) return std::move(items).take_error();
    if (!items->get()) return std::optional<std::string>();
    if (any_locked(items->get())) return fail(kLocked);

    auto* item = static_cast<SecretItem*>(items->get()->data);
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      GError* raw = nullptr;
      const bool loaded = secret_item_load_secret_sync(item, deadline.get(), &raw);
      ErrorPtr error(raw);
      if (!loaded) return fail(kUnreachable);
      value.reset(secret_item_get_secret(item));
      if (!value) return fail(kUnreachable);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes, length);
    // A value that is not text was written by something else; it is reported,
    // not read as "absent", so no caller overwrites it believing it missing.
    if (!utf16_length(text)) return fail("The stored value is not valid text.");
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view value) override {
    if (auto refused = check_credential_value(value)) return *refused;
    Deadline deadline(call_limit());
    auto conn = connect(deadline.get());
    if (!conn) return std::move(conn).take_error();

    // Creating an item in a locked (or missing) collection makes the service
    // ask the user for a password; refuse instead.
    GError* raw = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        conn->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &raw));
    ErrorPtr error(raw);
    if (error) return fail(kUnreachable);
    if (!collection) return fail("The keyring has no default collection.");
    if (secret_collection_get_locked(collection.get())) return fail(kLocked);

    const std::string svc(service), acct(account);
    auto attrs = attributes(svc, acct);
    const std::string label = acct + "." + svc;
    ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    raw = nullptr;
    GPtr<SecretItem> item(
        secret_item_create_sync(collection.get(), &kSchema, attrs.get(), label.c_str(),
                                secret.get(), SECRET_ITEM_CREATE_REPLACE, deadline.get(), &raw));
    error.reset(raw);
    if (!item) return fail(kUnreachable);
    return {};
  }

  Status erase(std::string_view service, std::string_view account) override {
    Deadline deadline(call_limit());
    auto conn = connect(deadline.get());
    if (!conn) return std::move(conn).take_error();
    auto items =
        find_items(conn->get(), std::string(service), std::string(account), false, deadline.get());
    if (!items) return std::move(items).take_error();
    if (any_locked(items->get())) return fail(kLocked);
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      GError* raw = nullptr;
      const bool deleted =
          secret_item_delete_sync(static_cast<SecretItem*>(l->data), deadline.get(), &raw);
      ErrorPtr error(raw);
      if (!deleted) return fail(kUnreachable);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace orv
