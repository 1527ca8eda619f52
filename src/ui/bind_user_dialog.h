// CBindUser: the accounts bound to one camera, with adding an account by its
// user name and removing a binding. The list load, add and delete run on
// request workers; closing the window stops a load from adding rows and
// abandons every request.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/bound_users.h"
#include "devices/camera_commands.h"
#include "platform/notifier.h"
#include "platform/request_workers.h"

class QLineEdit;
class QMenu;
class QTreeWidget;

namespace ovidra::ui {

enum BindUserControl : int {
    ID_BIND_DELETE = 1136,
    ID_BIND_USER_NAME = 1179,
    ID_BIND_ADD = 1190,
};

inline constexpr char kBindListName[] = "BindUserList";
inline constexpr char kDeleteBindingItem[] = "Delete binding";
inline constexpr char kRefreshListItem[] = "Refresh list";

class CBindUser : public QDialog {
    Q_OBJECT
public:
    CBindUser(std::string sid, const devices::CommandContext& context,
              platform::Notifier& notifier, platform::RequestWorkers& workers,
              QWidget* parent = nullptr);
    ~CBindUser() override;

    void done(int result) override;

    // OK/Cancel question (title, text) → true on OK; defaults to a box with
    // Cancel as the default button.
    using ConfirmFunction = std::function<bool(const QString& title, const QString& text)>;
    void SetConfirm(ConfirmFunction confirm);

    // Empties the list and reads it again, unless a load runs.
    void LoadList();
    bool LoadRunning() const;
    // The list's context menu for the current selection (not shown).
    std::unique_ptr<QMenu> ListMenu();
    QTreeWidget* List() const { return m_List; }

private:
    enum class DeleteFrom { Button, Menu };
    void OnAdd();
    void OnDelete(DeleteFrom from);
    // The end of a load on the GUI thread: its rows, if any.
    void ShowRows(const std::vector<devices::BoundUser>& users);
    void KeepChange(std::shared_ptr<platform::RequestRun> run);
    void Abandon();

    const std::string m_Sid;
    devices::CommandContext m_Context;
    platform::Notifier& m_Notifier;
    platform::RequestWorkers& m_Workers;
    ConfirmFunction m_Confirm;
    std::shared_ptr<platform::RequestRun> m_ListRun;
    std::vector<std::shared_ptr<platform::RequestRun>> m_Changes;
    bool m_Loading = false;  // from LoadList to the load's ShowRows
    bool m_ReloadPending = false;
    bool m_Closing = false;

    QTreeWidget* m_List;
    QLineEdit* m_Name;
};

}  // namespace ovidra::ui
