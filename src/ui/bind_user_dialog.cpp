/*
 * Builds the bound-user dialog for one device sid: a three-column list with a context menu, a
 * user-name box and Add, Delete and Close buttons. LoadList fetches the users on a worker and
 * queues ShowRows back to the dialog; Add and Delete each run their own request and, on success,
 * queue LoadList to refresh the list. m_Loading and m_ReloadPending fold refreshes together: a
 * LoadList during a load only sets the flag, and ShowRows then starts one more load. Closing sets
 * m_Closing and abandons the list run and every kept change run.
 */
#include "ui/bind_user_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/dialog_ids.h"
#include "ui/tip_window.h"

namespace ovidra::ui {
namespace {

// kUserColumn holds the uid; kInitColumn holds the admin or user mark, which decides whether a row
// can be deleted.
constexpr int kUserColumn = 0;
constexpr int kInitColumn = 2;

// Cancel is the default button, so Enter declines; only Ok returns true.
bool DefaultConfirm(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

CBindUser::CBindUser(std::string sid, const devices::CommandContext& context,
                     platform::Notifier& notifier, platform::RequestWorkers& workers,
                     QWidget* parent)
    : QDialog(parent),
      m_Sid(std::move(sid)),
      m_Context(context),
      m_Notifier(notifier),
      m_Workers(workers) {
    setObjectName("CBindUser");
    setWindowTitle("Administrate the binding user");
    // Default confirmation; SetConfirm can replace it with another function.
    m_Confirm = [this](const QString& title, const QString& text) {
        return DefaultConfirm(this, title, text);
    };
    auto* layout = new QVBoxLayout(this);
    m_List = new QTreeWidget(this);
    m_List->setObjectName(kBindListName);
    m_List->setRootIsDecorated(false);
    m_List->setColumnCount(3);
    m_List->setHeaderLabels({"Username", "User nickname", "Initialize binding user"});
    m_List->header()->resizeSection(0, 150);
    m_List->header()->resizeSection(1, 280);
    m_List->header()->resizeSection(2, 155);
    m_List->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_List);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("User Name", this));
    m_Name = new QLineEdit(this);
    m_Name->setObjectName(QString::number(ID_BIND_USER_NAME));
    row->addWidget(m_Name);
    auto* add = new QPushButton("Add", this);
    add->setObjectName(QString::number(ID_BIND_ADD));
    auto* remove = new QPushButton("Delete", this);
    remove->setObjectName(QString::number(ID_BIND_DELETE));
    auto* close = new QPushButton("Close", this);
    close->setObjectName(QString::number(IDCANCEL_BUTTON));
    for (QPushButton* button : {add, remove, close}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    layout->addLayout(row);
    resize(620, 380);

    connect(add, &QPushButton::clicked, this, &CBindUser::OnAdd);
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(DeleteFrom::Button); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // A fresh menu is built for each request and deleted by the unique_ptr once exec returns.
    connect(m_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        std::unique_ptr<QMenu> menu = ListMenu();
        menu->exec(m_List->viewport()->mapToGlobal(pos));
    });
    // The first load starts while the dialog is being built.
    LoadList();
}

CBindUser::~CBindUser() {
    Abandon();
}

void CBindUser::done(int result) {
    // m_Closing is set before the runs are abandoned, so a ShowRows or LoadList already queued
    // adds no rows and starts no load.
    m_Closing = true;
    Abandon();
    QDialog::done(result);
}

void CBindUser::Abandon() {
    if (m_ListRun) m_ListRun->Abandon();
    // Every kept change run is abandoned, whether finished or not.
    for (const auto& run : m_Changes) run->Abandon();
}

void CBindUser::SetConfirm(ConfirmFunction confirm) {
    // An empty function is ignored and the current confirmation stays.
    if (confirm) m_Confirm = std::move(confirm);
}

bool CBindUser::LoadRunning() const {
    // Comes from m_Loading, not from the run's state; it stays true from LoadList until ShowRows
    // runs.
    return m_Loading;
}

// Example: an Add answered Ok while a load runs calls LoadList, which only sets m_ReloadPending;
// when that load's rows arrive, ShowRows clears the flag and loads again, clearing the list first.
void CBindUser::LoadList() {
    if (m_Closing) return;
    if (LoadRunning()) {
        m_ReloadPending = true;
        return;
    }
    m_List->clear();
    m_Loading = true;
    QPointer<CBindUser> self(this);
    m_ListRun = m_Workers.Start(
        "bind-user-list", [self, sid = m_Sid, context = m_Context,
                           notifier = &m_Notifier](platform::RequestRun& run) {
            std::vector<devices::BoundUser> users;
            const devices::BindListOutcome outcome =
                devices::RequestBoundUsers(context, sid, users, &run.AbortFlag());
            // The message is shown only on failure, but ShowRows is queued for every outcome so
            // m_Loading is reset; the users vector is captured by value into the queued call.
            run.Apply([&] {
                if (outcome != devices::BindListOutcome::Ok)
                    notifier->ShowMessage(devices::kCommandTitle,
                                          devices::BindListMessage(outcome),
                                          platform::MessageIcon::Warning);
                QMetaObject::invokeMethod(
                    self, [self, users] { if (self) self->ShowRows(users); },
                    Qt::QueuedConnection);
            });
        });
}

void CBindUser::ShowRows(const std::vector<devices::BoundUser>& users) {
    // m_Loading is cleared before the closing check, and a close mid-way returns before the
    // pending reload is looked at, so no load starts after closing.
    m_Loading = false;
    for (const devices::BoundUser& user : users) {
        if (m_Closing) return;
        auto* item = new QTreeWidgetItem(m_List);
        item->setText(kUserColumn, QString::fromStdString(user.uid));
        item->setText(kInitColumn, user.is_admin ? devices::kAdminMark : devices::kUserMark);
    }
    // A change answered while this load ran asked for a fresh list.
    if (m_ReloadPending) {
        m_ReloadPending = false;
        LoadList();
    }
}

// Finished runs are pruned before the new one is added, so the vector holds only unfinished runs
// plus the newest; a null run is not kept.
void CBindUser::KeepChange(std::shared_ptr<platform::RequestRun> run) {
    std::erase_if(m_Changes, [](const auto& r) { return r->Finished(); });
    if (run) m_Changes.push_back(std::move(run));
}

std::unique_ptr<QMenu> CBindUser::ListMenu() {
    auto menu = std::make_unique<QMenu>(this);
    QTreeWidgetItem* item = m_List->currentItem();
    // The delete action appears only for a selected row carrying the user mark; refresh is always
    // offered.
    if (item != nullptr && item->isSelected()) {
        if (item->text(kInitColumn) == devices::kUserMark)
            connect(menu->addAction(kDeleteBindingItem), &QAction::triggered, this,
                    [this] { OnDelete(DeleteFrom::Menu); });
    }
    connect(menu->addAction(kRefreshListItem), &QAction::triggered, this, [this] {
        // A refresh while a load runs is ignored rather than queued as a pending reload.
        if (!LoadRunning()) LoadList();
    });
    return menu;
}

// An empty box and a name failing the pattern give different tips; the pattern failure also
// selects the text for retyping.
void CBindUser::OnAdd() {
    const QByteArray text = m_Name->text().toUtf8();
    if (text.isEmpty()) {
        ShowTip(this, devices::kEnterUserNameTip, devices::kEnterUserNameTipMs);
        m_Name->setFocus();
        return;
    }
    const std::string name(text.constData(), static_cast<std::size_t>(text.size()));
    if (!devices::IsValidBindUserName(name)) {
        m_Name->selectAll();
        m_Name->setFocus();
        ShowTip(this, devices::kUserNamePatternTip, devices::kUserNamePatternTipMs);
        return;
    }
    // The box is cleared before the request starts, so a failed add leaves it empty. There is no
    // running check, so several adds may run at once, each kept in m_Changes.
    m_Name->clear();
    QPointer<CBindUser> self(this);
    KeepChange(m_Workers.Start(
        "bind-user-add", [self, sid = m_Sid, context = m_Context, notifier = &m_Notifier,
                          name](platform::RequestRun& run) {
            const devices::AddUserOutcome outcome =
                devices::RequestAddUser(context, sid, name, &run.AbortFlag());
            run.Apply([&] {
                if (outcome == devices::AddUserOutcome::Ok) {
                    QMetaObject::invokeMethod(
                        self, [self] { if (self) self->LoadList(); }, Qt::QueuedConnection);
                    return;
                }
                notifier->ShowMessage(devices::kCommandTitle, devices::AddUserMessage(outcome),
                                      platform::MessageIcon::Warning);
            });
        }));
}

void CBindUser::OnDelete(DeleteFrom from) {
    // Nothing selected gives a tip, while a selected administrator row is skipped silently below.
    QTreeWidgetItem* item = m_List->currentItem();
    if (item == nullptr || !item->isSelected()) {
        ShowTip(this, devices::kSelectDeleteTip, devices::kSelectDeleteTipMs);
        return;
    }
    // The administrator's row is never removed.
    if (item->text(kInitColumn) != devices::kUserMark) return;
    const QString user = item->text(kUserColumn);
    const QByteArray bytes = user.toUtf8();
    const std::string name(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The confirmation title depends on whether the button or the context menu asked for the
    // delete.
    const QString title =
        from == DeleteFrom::Button ? devices::kConfirmTitleButton : devices::kCommandTitle;
    if (!m_Confirm(title, QString::fromStdString(devices::DeleteBindingQuestion(name)))) return;
    QPointer<CBindUser> self(this);
    KeepChange(m_Workers.Start(
        "bind-user-del", [self, sid = m_Sid, context = m_Context, notifier = &m_Notifier,
                          name](platform::RequestRun& run) {
            const devices::DeleteUserOutcome outcome =
                devices::RequestDeleteBindUser(context, sid, name, &run.AbortFlag());
            run.Apply([&] {
                // The deleted row stays in the list until the reload queued here replaces it; on
                // failure the message is the fixed delete-failed text, whatever the outcome.
                if (outcome == devices::DeleteUserOutcome::Ok) {
                    QMetaObject::invokeMethod(
                        self, [self] { if (self) self->LoadList(); }, Qt::QueuedConnection);
                    return;
                }
                notifier->ShowMessage(devices::kCommandTitle, devices::kDeleteUserFailed,
                                      platform::MessageIcon::Warning);
            });
        }));
}

}  // namespace ovidra::ui
