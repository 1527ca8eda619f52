#include "ui/ovidra_dlg.h"

#include <pthread.h>

#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QTableWidget>
#include <QVBoxLayout>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "ui/video_wall.h"

namespace ovidra::ui {

COvidraDlg::COvidraDlg(cloud::SessionIdentity& identity, devices::CameraTable& table,
                       std::string user_id, platform::Notifier& notifier, bool auto_play,
                       QWidget* parent)
    : QDialog(parent),
      m_Identity(identity),
      m_Table(table),
      m_UserId(std::move(user_id)),
      m_Notifier(notifier),
      m_AutoPlay(auto_play),
      m_SessionContext(identity, m_UserId) {
    setWindowTitle(kMainTitle);
    setWindowFlags(Qt::Window);
    setMinimumSize(900, 500);
    m_Account = new QLabel(
        QString("Signed in as <b>%1</b>").arg(QString::fromStdString(m_UserId).toHtmlEscaped()),
        this);
    m_State = new QLabel("Loading cameras…", this);
    m_List = new QTableWidget(0, 5, this);
    m_List->setHorizontalHeaderLabels({"Name", "Camera id", "State", "LAN", "LAN address"});
    m_List->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_List->verticalHeader()->hide();
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setMaximumHeight(200);
    m_Wall = new VideoWall(2, 2, this);
    m_Wall->setMinimumHeight(300);
    m_SessionContext.panes = m_Wall;
    m_SessionContext.notifier = &m_Notifier;
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_Account);
    column->addWidget(m_Wall, 1);
    column->addWidget(m_State);
    column->addWidget(m_List);
    connect(m_List, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const std::vector<devices::Camera*> cameras = m_Table.Cameras();
        if (row >= 0 && row < static_cast<int>(cameras.size())) Play(*cameras[row]);
    });
    connect(this, &COvidraDlg::CamerasLoaded, this, &COvidraDlg::ShowCameras, Qt::QueuedConnection);
}

COvidraDlg::~COvidraDlg() {
    if (m_Loader.joinable()) m_Loader.join();
    CloseSessions();
}

void COvidraDlg::CloseSessions() {
    for (auto& [sid, live] : m_Sessions) live->CloseLiveSession();
    m_Sessions.clear();
}

void COvidraDlg::Play(devices::Camera& camera) {
    auto& live = m_Sessions[camera.m_Sid];
    if (!live) live = std::make_unique<session::LiveSession>(camera, m_SessionContext);
    live->StartLiveSession();
}

void COvidraDlg::StartLoading() {
    if (m_Loader.joinable()) return;
    m_Loader = std::thread([this] {
        pthread_setname_np(pthread_self(), "ListLoader");
        const bool ok = devices::LoadDeviceList(m_Table, m_Identity, m_UserId, m_Notifier);
        emit CamerasLoaded(ok);  // queued to the GUI thread
    });
}

int COvidraDlg::CameraRows() const {
    return m_List->rowCount();
}

void COvidraDlg::ShowCameras(bool ok) {
    const std::vector<devices::Camera*> cameras = m_Table.Cameras();
    m_State->setText(ok ? QString("%1 cameras").arg(cameras.size())
                        : QString("The camera list could not be loaded completely"));
    m_List->setRowCount(static_cast<int>(cameras.size()));
    int row = 0;
    for (const devices::Camera* camera : cameras) {
        const bool online = camera->m_Status == 1;
        const bool on_lan = camera->m_OnLan == 1;
        const QString cells[] = {QString::fromStdString(camera->Name()),
                                 QString::fromStdString(camera->m_Sid),
                                 online ? "online" : "offline", on_lan ? "on LAN" : "",
                                 on_lan ? QString::fromStdString(camera->LanIp()) : QString()};
        for (int col = 0; col < 5; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if (col == 2) item->setForeground(online ? QColor(40, 150, 60) : QColor(150, 150, 150));
            m_List->setItem(row, col, item);
        }
        ++row;
    }
    // Auto-play starts every online camera without a video lock, as far as
    // the panes reach.
    if (ok && m_AutoPlay) {
        int started = 0;
        for (devices::Camera* camera : cameras) {
            if (camera->m_Status != 1 || camera->m_Lock == 1 || started == 4) continue;
            Play(*camera);
            ++started;
        }
    }
}

}  // namespace ovidra::ui
