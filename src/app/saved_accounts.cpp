/*
 * Lists the accounts that have a file in the configuration folder, at most kSavedAccountsMax of
 * them and newest first, and reads the login fields of one account's file. Each folder entry is
 * checked through AccountOfConfigFile, so both Base64 forms and the digest form are recognised.
 */
#include "app/saved_accounts.h"

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>

#include "app/config_file.h"

namespace ovidra::app {

namespace fs = std::filesystem;

std::vector<SavedAccount> ListSavedAccounts(const std::string& config_dir) {
    std::vector<SavedAccount> accounts;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields an empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator(config_dir, ec)) {
        const std::string name = entry.path().filename().string();
        SavedAccount account;
        if (!entry.is_regular_file(ec) || !AccountOfConfigFile(config_dir, name, account.user))
            continue;
        const auto time = entry.last_write_time(ec);
        if (ec) continue;
        // The file clock's epoch does not matter, because the values are only compared with each
        // other.
        account.write_time_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
        // One account in both name forms (a move that could not be made):
        // listed once, with its newer file.
        const auto same = std::find_if(accounts.begin(), accounts.end(),
                                       [&](const SavedAccount& a) { return a.user == account.user; });
        if (same != accounts.end()) {
            // The merged entry keeps the later of the two write times.
            same->write_time_ns = std::max(same->write_time_ns, account.write_time_ns);
            continue;
        }
        if (accounts.size() < kSavedAccountsMax) {
            accounts.push_back(std::move(account));
            continue;
        }
        // A newer file replaces the oldest entry; the first of equal oldest goes.
        auto oldest = std::min_element(accounts.begin(), accounts.end(),
                                       [](const SavedAccount& a, const SavedAccount& b) {
                                           return a.write_time_ns < b.write_time_ns;
                                       });
        // For example, when the list is full and the oldest time is 5, a file with time 7 replaces
        // that entry, while a file with time 5 is dropped.
        if (account.write_time_ns > oldest->write_time_ns) *oldest = std::move(account);
    }
    // stable_sort orders newest first and keeps directory order among equal times.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const SavedAccount& a, const SavedAccount& b) {
                         return a.write_time_ns > b.write_time_ns;
                     });
    return accounts;
}

bool ReadAccountLogin(const std::string& path, AccountLogin& out) {
    pugi::xml_document doc;
    if (!LoadConfigDocument(path, doc)) return false;
    const pugi::xml_node config1 = doc.child("config").child("config1");
    // A file without config/config1 fails, while a missing AutoLogin element only gives an empty
    // text.
    if (!config1) return false;
    out.auto_login = config1.child("AutoLogin").text().as_string();
    out.password_form = config1.child("User").attribute("Password").as_string("0");
    return true;
}

}  // namespace ovidra::app
