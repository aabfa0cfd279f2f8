// The native commands on the real desktop services: GIO's installed applications
// and a real Secret Service. Run by ctest through tests/with-keyring.sh, which starts a
// private D-Bus session with an unlocked gnome-keyring and passes its process id.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "platform/desktop_services.hpp"
#include "fake_shell.hpp"
#include "ipc_bridge.hpp"
#include "native_commands.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Temporary XDG data directories holding the desktop entries of the test. GIO
// reads these variables once, on first use, so they are set before any test runs.
class DesktopEntries : public ::testing::Environment {
 public:
  // Static, so that marker() and the tests reach it without the environment object. It is empty
  // until SetUp has run.
  static inline fs::path root;

  // The root is set first because entry() derives its program and marker paths from it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qs-desktop-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given and returns that same buffer, which is
    // why the pattern is a mutable string.
    root = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    // "Claude" in the system directory, "claude" (another name) in the user's.
    entry(root / "system", "claude-desktop", "Claude", "claude");
    // The two ids differ as well as the names, so neither entry hides the other and a lookup has
    // to choose between them by the case of the name.
    entry(root / "user", "claude-lowercase", "claude", "lowercase");
  }
  void TearDown() override { fs::remove_all(root); }

  // The file that a launched program writes to. entry() puts this path into the script and the
  // tests look for it, so a launch in another process becomes visible here.
  static fs::path marker(const std::string& name) { return root / (name + ".marker"); }

 private:
  // Installs a shell script under `bin` and a desktop entry whose Exec is that script. Launching
  // the entry leaves a line in the marker named by marker_name.
  static void entry(const fs::path& data_dir, const std::string& id, const std::string& name, const std::string& marker_name) {
    const fs::path program = root / "bin" / id;
    fs::create_directories(program.parent_path());
    // Appending makes launches countable: two of them would leave two lines. The temporary stream
    // closes at the end of the statement, so the script is complete before its permissions change.
    std::ofstream(program) << "#!/bin/sh\necho launched >> '" << marker(marker_name).string() << "'\n";
    // Exec names the script itself, not `sh`, so the file needs its execute bit.
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(data_dir / "applications");
    std::ofstream(data_dir / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program.string() << "\n";
  }
};

// A missing file reads as empty text, not as an error.
std::string read_file(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// One call on the session bus; null when it fails.
GVariant* session_call(const char* name, const char* path, const char* interface, const char* method,
                       GVariant* parameters, const char* reply_type) {
  // g_autoptr drops only this function's reference to the shared connection. The returned reply
  // belongs to the caller, who must unref it.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  // A reply of another type than reply_type counts as a failed call, so callers may unpack the
  // result without checking its type. The timeout of -1 is GIO's default.
  return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

// Polls for up to about ten seconds (200 tries, 50 ms apart) and stops at the first success. It is
// meant for effects that happen in other processes.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Pairs a fake shell with the real desktop services: windows are simulated, while launches and
// secrets go to the session that the test runs in.
class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() { app_.add("main"); }

  // Sends from the dashboard and runs the loop until the answer comes.
  Reply call(const std::string& cmd, const Json& args) {
    // Filled by the callback, which may run only from a later turn of the main loop. Capturing it
    // by reference is sound because call() does not return before it is set. Each turn may block,
    // so a command that never answers hangs the test here.
    std::optional<Reply> answer;
    dispatch_ipc(app_, commands_, default_capability(), {"main", std::string(kOrigin)}, {{"cmd", cmd}, {"args", args}},
                 [&answer](Reply reply) { answer = std::move(reply); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }

  FakeApp app_;
  CommandTable commands_ = native_commands(system_desktop_services());
};

TEST_F(DesktopCommands, OpenProviderAppLaunchesTheEntryWithThatExactName) {
  const Reply reply = call("open_provider_app", {{"provider", "claude"}});
  EXPECT_TRUE(reply.ok) << reply.error;
  // The script runs in a process of its own, so its marker can appear after the reply has come.
  ASSERT_TRUE(eventually([] { return fs::exists(DesktopEntries::marker("claude")); }));
  EXPECT_EQ(read_file(DesktopEntries::marker("claude")), "launched\n");
  EXPECT_FALSE(fs::exists(DesktopEntries::marker("lowercase")));
}

// SetUp installs no entry called Codex, and the data directories point only at the test's own, so
// the lookup finds nothing. The message carries the application's name, not the provider id that
// was sent.
TEST_F(DesktopCommands, OpenProviderAppRejectsAnApplicationThatIsNotInstalled) {
  const Reply reply = call("open_provider_app", {{"provider", "codex"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "failed to open Codex: no installed application has this name");
}

// The keyring tests share one store and run in order; the last one stops it.
class SecretStore : public DesktopCommands {
 protected:
  // Skipping in SetUp keeps the test body from running, so the launch tests still work where no
  // keyring was started.
  void SetUp() override {
    if (!std::getenv("QS_TEST_KEYRING_PID")) GTEST_SKIP() << "needs the keyring of with-keyring.sh";
  }

  // Unreadable and absent values both arrive as a successful null, so a failed reply is itself a
  // test failure here.
  Json get(const std::string& key) {
    const Reply reply = call("secure_get", {{"key", key}});
    EXPECT_TRUE(reply.ok) << "secure_get never rejects: " << reply.error;
    return reply.value;
  }
  // Hands back the whole reply, since some tests expect the write to be refused.
  Reply set(const std::string& key, const std::string& value) {
    return call("secure_set", {{"key", key}, {"value", value}});
  }

  // The items for a key, whatever stored them, as the Secret Service itself counts them.
  static std::size_t items_for(const std::string& key) {
    // Only these two attributes are searched for, without a schema name, so items that other
    // programs stored under the same pair are counted too.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "Quotasphere");
    g_variant_builder_add(&attributes, "{ss}", "account", key.c_str());
    // Building the parameters consumes the builder, so it needs no clearing. The reply holds two
    // arrays of object paths, first the unlocked items and then the locked ones.
    GVariant* found = session_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                   "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
    // A failed search counts as no items, which fails a test that expects one.
    if (!found) return 0;
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    GVariant* locked = g_variant_get_child_value(found, 1);
    const std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(found);
    return count;
  }
};

TEST_F(SecretStore, SetThenGetAndSetAgainReplaces) {
  EXPECT_TRUE(set("token", "first").ok);
  EXPECT_EQ(get("token"), "first");
  const Reply again = set("token", "second");
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(get("token"), "second");
  // Reading back "second" would also succeed if a newer item merely sat beside the old one. The
  // count rules that out.
  EXPECT_EQ(items_for("token"), 1u);
  EXPECT_EQ(get("never-set"), nullptr);
}

// The cases cover a space inside the value, which stays, and a no-break space before it, which
// goes although it is not ASCII. Storing a blank value succeeds; it is the read that gives null.
TEST_F(SecretStore, ValuesComeBackTrimmedAndBlankOnesAsNull) {
  const struct {
    std::string stored;
    Json expected;
  } cases[] = {
      {"  sk-live 42 \n", "sk-live 42"},
      {"\n\u00a0token\t\r\n", "token"},
      {" \n\t ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const Reply stored = set("trim", c.stored);
    EXPECT_TRUE(stored.ok) << stored.error;
    EXPECT_EQ(get("trim"), c.expected) << Json(c.stored).dump();
  }
}

// libsecret records the schema name with an item and matches it on lookup unless the schema says
// otherwise. Equal service and account attributes are therefore not enough to make a foreign item
// readable.
TEST_F(SecretStore, AnItemOfAnotherProgramWithTheSameServiceAndAccountIsNotRead) {
  // Zero initialisation leaves the attribute after the last one without a name, which is how
  // libsecret finds the end of the list.
  SecretSchema other{};
  other.name = "org.example.Other";
  other.flags = SECRET_SCHEMA_NONE;
  other.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  other.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "someone else's", "theirs", nullptr, &error,
                                         "service", "Quotasphere", "account", "shared", nullptr))
      << (error ? error->message : "");
  EXPECT_EQ(get("shared"), nullptr);
  // With the foreign item still in place, a write of our own must succeed and be the one that is
  // read.
  EXPECT_TRUE(set("shared", "ours").ok);
  EXPECT_EQ(get("shared"), "ours");
}

TEST_F(SecretStore, ALockedCollectionRefusesTheWrite) {
  EXPECT_TRUE(set("locked", "before").ok);
  GError* error = nullptr;
  // The collections have to be loaded with the service, or the list fetched next would be missing.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  // The call returns how many objects it locked, so 0 would mean that the rest of the test ran
  // against an open store.
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  // The list and a reference to each collection in it belong to the caller.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  const Reply reply = set("locked", "after");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "keychain write failed");
  // With no one to answer the unlock prompt the item cannot be read either.
  EXPECT_EQ(get("locked"), nullptr);
}

// Stops the store for good: keep it last.
TEST_F(SecretStore, AStoppedStoreReadsAsNullAndRejectsWrites) {
  // SetUp has skipped the test when the variable is missing, so getenv gives a string here.
  const pid_t keyring = static_cast<pid_t>(std::atol(std::getenv("QS_TEST_KEYRING_PID")));
  ASSERT_EQ(::kill(keyring, SIGTERM), 0);
  // The question goes to the bus daemon, not to the keyring, so it can be answered after the
  // keyring has gone. A failed call counts as not gone yet and is tried again.
  const bool gone = eventually([] {
    GVariant* owned = session_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
    if (!owned) return false;
    gboolean has_owner = TRUE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    return !has_owner;
  });
  ASSERT_TRUE(gone) << "the keyring did not stop";

  // The first keyring test stored this key, so null here means the store is out of reach, not that
  // nothing was ever saved.
  EXPECT_EQ(get("token"), nullptr);
  const Reply reply = set("token", "third");
  EXPECT_FALSE(reply.ok);
  // The bus's own words, not the refusal text.
  EXPECT_THAT(reply.error, ::testing::HasSubstr("org.freedesktop.secrets"));
}

}  // namespace
}  // namespace qs

// GoogleTest owns the environment and deletes it. Its SetUp runs inside RUN_ALL_TESTS, ahead of
// the first test, which is early enough for the XDG variables.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qs::DesktopEntries);
  return RUN_ALL_TESTS();
}
