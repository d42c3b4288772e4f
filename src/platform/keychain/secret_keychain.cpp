#include "platform/keychain/secret_keychain.h"

#include <cstdlib>

#include <libsecret/secret.h>

namespace velm::keychain {

namespace {

const SecretSchema* schema()
{
    // Matching by attributes only, so the schema name is not part of the item's identity.
    static const SecretSchema value = {
        "private.velm.reader.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

GHashTable* attributes(const std::string& service, const std::string& account)
{
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

} // namespace

bool keyring_unreachable(const GError* error)
{
    if (!error)
        return false;
    // No session bus could be found, launched or connected to.
    if (error->domain == G_SPAWN_ERROR)
        return true;
    // The bus could not be reached; but a call answered with an error the bus
    // could not name, or one that ran out of time, reached something: that
    // stays a failed removal.
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED
            && error->code != G_IO_ERROR_DBUS_ERROR;
    // A bus without a Secret Service, or one that could not be started on it.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    return false;
}

SecretKeychain::SecretKeychain(std::string service, std::string account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

account::StoreResult<std::optional<account::SecretBytes>> SecretKeychain::read(std::size_t max_bytes) const
{
    g_autoptr(GHashTable) query = attributes(m_service, m_account);
    g_autoptr(GError) error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), query, nullptr, &error);
    if (error)
        return std::unexpected(account::StoreError::Unavailable);
    if (!value)
        return std::optional<account::SecretBytes>();
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::optional<account::SecretBytes> bytes;
    if (length >= 1 && length <= max_bytes)
        bytes = account::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    // libsecret keeps the value in non-pageable memory and clears it on release.
    secret_value_unref(value);
    if (!bytes)
        return std::unexpected(account::StoreError::Invalid);
    return bytes;
}

account::StoreResult<void> SecretKeychain::replace(std::span<const std::uint8_t> bytes) const
{
    g_autoptr(GHashTable) query = attributes(m_service, m_account);
    g_autoptr(GError) error = nullptr;
    SecretValue* value
        = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()), "application/octet-stream");
    std::string label = m_service + " " + m_account;
    gboolean stored = secret_password_storev_binary_sync(
        schema(), query, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored || error)
        return std::unexpected(account::StoreError::WriteFailed);
    return {};
}

account::StoreResult<void> SecretKeychain::remove() const
{
    g_autoptr(GHashTable) query = attributes(m_service, m_account);
    g_autoptr(GError) error = nullptr;
    secret_password_clearv_sync(schema(), query, nullptr, &error);
    // FALSE without an error means nothing matched, which counts as deleted.
    if (!error)
        return {};
    // Without a keyring nothing was removed, nor can a second try remove
    // anything before one answers: the store is unavailable, which is not
    // the same as a keyring that refused to delete its item.
    if (keyring_unreachable(error))
        return std::unexpected(account::StoreError::Unavailable);
    return std::unexpected(account::StoreError::DeleteFailed);
}

bool SecretKeychain::service_available()
{
    // Without a session bus there is nothing to ask (and no bus to autolaunch).
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return false;
    g_autoptr(GError) error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        return false;
    g_object_unref(service);
    return true;
}

} // namespace velm::keychain
