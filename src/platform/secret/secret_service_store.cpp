/*
 * Stores, looks up and removes credentials in the Secret Service through libsecret, with prompts
 * refused. Each operation checks the name, opens its own service connection of a subclass whose
 * prompt methods fail at once, and builds the service/user attribute table. The session is closed
 * when that connection is released. Searches cover locked and unlocked items without unlocking
 * them. Errors are sorted into no_access (locked, prompt refused, service gone), platform
 * failures, and not_found for an empty search.
 */
#include "platform/secret/secret_service_store.hpp"

// For the session's object path, which closing the session needs.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>

namespace tessaryn::platform {
namespace {

// Fails every prompt at once: a kiosk has nobody to unlock a keyring or confirm a deletion.
struct PromptlessService {
  // The parent instance comes first, as GObject subclassing requires, so a pointer to this struct
  // is also a SecretService pointer.
  SecretService parent;
};
struct PromptlessServiceClass {
  SecretServiceClass parent_class;
};

GQuark prompt_refused_quark() { return g_quark_from_static_string("tessaryn-prompt-refused"); }
constexpr char kPromptRefusedMessage[] =
    "the secret service asked for a prompt, which is never shown";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  // Code 0 in this private domain is what means_no_access maps to no_access.
  g_set_error_literal(error, prompt_refused_quark(), 0, kPromptRefusedMessage);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  // Reports the error through a GTask tagged with this function, so refuse_prompt_finish receives
  // it through g_task_propagate_pointer.
  g_task_report_new_error(self, callback, user_data,
                          reinterpret_cast<gpointer>(&refuse_prompt_async), prompt_refused_quark(),
                          0, "%s", kPromptRefusedMessage);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  // The task holds only the refusal, so this gives null and sets error.
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void promptless_service_class_init(PromptlessServiceClass* klass, gpointer) {
  klass->parent_class.prompt_sync = refuse_prompt_sync;
  klass->parent_class.prompt_async = refuse_prompt_async;
  klass->parent_class.prompt_finish = refuse_prompt_finish;
}

GType promptless_service_get_type() {
  // Registered once, on first use, as a subclass of SecretService; the function-local static makes
  // this thread-safe.
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "TessarynPromptlessService", sizeof(PromptlessServiceClass),
      reinterpret_cast<GClassInitFunc>(promptless_service_class_init), sizeof(PromptlessService),
      nullptr, GTypeFlags{});
  return type;
}

// Our own schema name keeps these items apart from other programs' items with the same
// attribute names; the schema name is part of every search.
const SecretSchema* credential_schema() {
  // Built once; value{} zeroes the unused attribute slots, so only the two named attributes take
  // part.
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "com.tessaryn.desktop.Credential";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

CredentialError make_error(CredentialFailure kind, std::string message) {
  return CredentialError{kind, std::move(message)};
}

// Maps to no_access: a refused prompt, a locked item or collection, a bus service that is missing
// or disconnected, and a closed stream. Every other error is a platform failure.
bool means_no_access(const GError* error) {
  if (error->domain == prompt_refused_quark()) return true;
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

std::unexpected<CredentialError> failure(const GError* error) {
  return std::unexpected(make_error(
      means_no_access(error) ? CredentialFailure::no_access : CredentialFailure::platform,
      error->message));
}

std::unexpected<CredentialError> locked_keyring() {
  return std::unexpected(make_error(CredentialFailure::no_access, "the keyring is locked"));
}

// libsecret never closes a session it opened: the service would keep every one until this
// process leaves the bus, and each operation here opens its own.
void close_session(SecretService* service) {
  const gchar* path = secret_service_get_session_dbus_path(service);
  if (path == nullptr) return;
  // The service object is itself the D-Bus proxy, so its connection and bus name address the Close
  // call on the session's path. g_autoptr frees the reply at once.
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  // Nothing to do when it fails: a service that went away took its sessions with it.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
      "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
}

struct ServiceClose {
  // Closes the session before dropping the reference, while the proxy and its connection still
  // exist.
  void operator()(SecretService* service) const {
    close_session(service);
    g_object_unref(service);
  }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceClose>;

std::expected<ServicePtr, CredentialError> open_service() {
  g_autoptr(GError) error = nullptr;
  // Opened with the promptless type, so any prompt libsecret would show goes to the refusing
  // methods. SECRET_SERVICE_OPEN_SESSION sets up the session that carries secrets.
  SecretService* service = secret_service_open_sync(promptless_service_get_type(), nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    // Whatever keeps us from opening a session means the store is out of reach.
    return std::unexpected(make_error(CredentialFailure::no_access, error->message));
  }
  return ServicePtr(service);
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// One operation's connection to the service and the attributes that find the item.
struct Request {
  ServicePtr service;
  std::unique_ptr<GHashTable, HashTableUnref> attributes;
};

std::expected<Request, CredentialError> begin_request(const CredentialName& name) {
  // Attribute values travel as D-Bus strings, which must be UTF-8.
  if (!g_utf8_validate(name.service.data(), static_cast<gssize>(name.service.size()), nullptr) ||
      !g_utf8_validate(name.user.data(), static_cast<gssize>(name.user.size()), nullptr)) {
    return std::unexpected(
        make_error(CredentialFailure::platform, "attribute value is not valid UTF-8"));
  }
  // Connects only once both names are valid, so bad input never reaches the bus.
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  Request request{std::move(*service), {}};
  // Keys and values are g_strdup copies that the table frees, so the table does not depend on
  // name's strings staying alive.
  request.attributes.reset(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(request.attributes.get(), g_strdup("service"),
                      g_strdup(name.service.c_str()));
  g_hash_table_insert(request.attributes.get(), g_strdup("user"), g_strdup(name.user.c_str()));
  return request;
}

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
// Items point to their service only weakly, so the list keeps the service alive itself.
struct ItemList {
  ServicePtr service;
  std::unique_ptr<GList, ItemListFree> items;
  GList* get() const { return items.get(); }
};

// Every item of `name`, never an empty list: no item at all is not_found.
std::expected<ItemList, CredentialError> find_items(const CredentialName& name,
                                                    SecretSearchFlags flags) {
  auto request = begin_request(name);
  if (!request) return std::unexpected(request.error());
  g_autoptr(GError) error = nullptr;
  // Never SECRET_SEARCH_UNLOCK: unlocking may prompt.
  GList* items = secret_service_search_sync(
      request->service.get(), credential_schema(), request->attributes.get(),
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &error);
  // Error is checked first because a failed search also returns null, which would otherwise read
  // as not_found.
  if (error != nullptr) return failure(error);
  if (items == nullptr) {
    return std::unexpected(make_error(CredentialFailure::not_found, "no matching item"));
  }
  // The service moves into the ItemList beside the items; the attribute table is released when
  // request goes out of scope.
  return ItemList{std::move(request->service), std::unique_ptr<GList, ItemListFree>(items)};
}

}  // namespace

std::expected<void, CredentialError> SecretServiceStore::store(const CredentialName& name,
                                                               const std::string& label,
                                                               const std::string& secret) {
  auto request = begin_request(name);
  if (!request) return std::unexpected(request.error());
  g_autoptr(GError) error = nullptr;
  // SECRET_COLLECTION_NONE loads no items, since only the default collection's lock state is
  // needed here.
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      request->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return failure(error);
  if (collection == nullptr) {
    // Making a default keyring asks for its password.
    return std::unexpected(make_error(CredentialFailure::no_access, "there is no default keyring"));
  }
  // Checked before writing, because creating an item in a locked collection would need an unlock
  // prompt.
  if (secret_collection_get_locked(collection)) return locked_keyring();

  g_autoptr(SecretValue) value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes instead of adding a
  // second one.
  g_autoptr(SecretItem) item =
      secret_item_create_sync(collection, credential_schema(), request->attributes.get(),
                              label.c_str(), value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  if (item == nullptr) return failure(error);
  return {};
}

std::expected<std::string, CredentialError> SecretServiceStore::lookup(const CredentialName& name) {
  // SECRET_SEARCH_LOAD_SECRETS fetches the secrets of unlocked items during the search, so
  // secret_item_get_secret below reads them without another call.
  auto items = find_items(name, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return std::unexpected(items.error());
  // Returns the first unlocked item that has a secret, in the order the service gives. If every
  // match is locked or has no secret, the result is the locked-keyring error.
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    auto* item = static_cast<SecretItem*>(link->data);
    if (secret_item_get_locked(item)) continue;
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return std::string(bytes, length);
  }
  return locked_keyring();
}

std::expected<void, CredentialError> SecretServiceStore::remove(const CredentialName& name) {
  auto items = find_items(name, SECRET_SEARCH_NONE);
  if (!items) return std::unexpected(items.error());
  // Every match is checked before any is deleted, so one locked item stops the whole removal with
  // nothing deleted.
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(link->data))) return locked_keyring();
  }
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    g_autoptr(GError) error = nullptr;
    // A failed deletion stops the loop; items deleted before it stay deleted.
    if (!secret_item_delete_sync(static_cast<SecretItem*>(link->data), nullptr, &error)) {
      return failure(error);
    }
  }
  return {};
}

}  // namespace tessaryn::platform
