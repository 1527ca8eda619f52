// The pictures drawn at build time into res/ beside this program: every agreed
// name is there, loads, and has its double-size twin; lookups of missing or
// broken files give null pictures.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <vector>

#include "ui/skin.h"

namespace ovidra::ui {
namespace {

struct Family {
    const char* what;
    QStringList names;
    QSize size;  // at 1x; empty when not fixed
};

QStringList ButtonFaces(std::initializer_list<int> ids) {
    QStringList names;
    for (const int id : ids) {
        names << QString("button_%1.png").arg(id) << QString("button_%1_hot.png").arg(id);
    }
    return names;
}

QStringList Bitmaps(std::initializer_list<int> numbers) {
    QStringList names;
    for (const int number : numbers) names << QString("bitmap_%1.png").arg(number);
    return names;
}

std::vector<Family> Families() {
    return {
        {"command buttons",
         ButtonFaces({1003, 1004, 1005, 1006, 1007, 1008, 1009, 1193, 1010, 1011, 1136, 1194, 1212,
                      1213, 1214, 1220, 1238}) +
             QStringList{"button_audio_inactive.png"},
         QSize(50, 40)},
        {"caption buttons", ButtonFaces({1117, 1089, 1091, 1207, 1090}), QSize(30, 20)},
        {"layout buttons", Bitmaps({294, 295, 296, 297, 300, 301, 302, 303, 306, 307, 308, 309}),
         QSize()},
        {"arrow buttons", Bitmaps({486, 487, 488, 489}), QSize(40, 40)},
        {"app icon", Bitmaps({390}), QSize()},
        {"overlays", {"DevAudio.png", "LocalAudio.png", "VideoRecord.png"}, QSize(23, 23)},
        {"pane pictures",
         {"CameraRect.bmp", "CameraRect8.bmp", "CameraRectPlayback.bmp", "CameraRectPlayback2.bmp"},
         QSize()},
        {"tree pictures",
         {"cameraThumnail.bmp", "cameraThumnailLock.bmp", "expand.bmp", "collapse.bmp"},
         QSize()},
    };
}

QString Twin(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return name.left(dot) + "@2x" + name.mid(dot);
}

QImage Load(const QString& name) {
    return QImage(ResFolder() + name);
}

TEST(ArtTest, EveryAgreedPictureLoadsAtItsSizeWithADoubleSizeTwin) {
    for (const Family& family : Families()) {
        for (const QString& name : family.names) {
            SCOPED_TRACE(family.what + std::string(": ") + name.toStdString());
            const QImage single = Load(name);
            ASSERT_FALSE(single.isNull())
                << "missing or unreadable in " << ResFolder().toStdString();
            if (family.size.isValid()) {
                EXPECT_EQ(single.size(), family.size);
            }
            const QImage twin = Load(Twin(name));
            ASSERT_FALSE(twin.isNull());
            EXPECT_EQ(twin.size(), single.size() * 2);
            if (name.endsWith(".png")) {
                // Buttons and overlays sit on other colours; their corners must let them through.
                EXPECT_TRUE(single.hasAlphaChannel());
            }
        }
    }
}

// The pane and tree painters take these as plain 24-bit bitmaps.
TEST(ArtTest, BitmapFilesAreTwentyFourBit) {
    QStringList bitmaps;
    for (const Family& family : Families()) bitmaps += family.names.filter(".bmp");
    ASSERT_EQ(bitmaps.size(), 8);
    for (const QString& name : bitmaps) {
        for (const QString& file : {name, Twin(name)}) {
            SCOPED_TRACE(file.toStdString());
            QFile bmp(ResFolder() + file);
            ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
            const QByteArray header = bmp.read(30);
            ASSERT_EQ(header.size(), 30);
            EXPECT_EQ(header.left(2), QByteArray("BM"));
            const int bits = static_cast<unsigned char>(header[28]) |
                             static_cast<unsigned char>(header[29]) << 8;
            EXPECT_EQ(bits, 24);
        }
    }
}

// A picture drawn twice under two names (a wrong mapping of ids) shows the
// user the same face for two different things.
TEST(ArtTest, NoTwoPicturesAreTheSame) {
    std::vector<std::pair<QString, QImage>> all;
    for (const Family& family : Families()) {
        for (const QString& name : family.names) {
            all.emplace_back(name, Load(name).convertToFormat(QImage::Format_ARGB32));
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_FALSE(all[i].second.isNull()) << all[i].first.toStdString();
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_FALSE(all[i].second == all[j].second)
                << all[i].first.toStdString() << " and " << all[j].first.toStdString();
        }
    }
}

// Caption buttons sit on the blue header: at rest the header shows through
// and the glyph is white.
TEST(ArtTest, CaptionFacesAtRestAreWhiteOnTransparent) {
    for (const int id : {1117, 1089, 1091, 1207, 1090}) {
        const QString name = QString("button_%1.png").arg(id);
        SCOPED_TRACE(name.toStdString());
        const QImage face = Load(name).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(face.isNull());
        int clear = 0, white = 0, other = 0;
        for (int y = 0; y < face.height(); ++y) {
            for (int x = 0; x < face.width(); ++x) {
                const QColor c = face.pixelColor(x, y);
                if (c.alpha() == 0)
                    ++clear;
                else if (c.red() == 255 && c.green() == 255 && c.blue() == 255)
                    ++white;
                else if (c.alpha() == 255)
                    ++other;
            }
        }
        EXPECT_GT(clear, face.width() * face.height() / 2);
        EXPECT_GT(white, 0);
        EXPECT_EQ(other, 0);
    }
}

TEST(ArtTest, LookupsOfMissingOrBrokenFilesGiveNullPictures) {
    EXPECT_TRUE(SkinPixmap("no_such_picture.png").isNull());
    EXPECT_TRUE(SkinPixmap("").isNull());
    EXPECT_TRUE(SkinPixmap("../no_such_picture.bmp").isNull());
    EXPECT_TRUE(ButtonFace(4242, false).isNull());
    EXPECT_TRUE(ButtonFace(4242, true).isNull());
    EXPECT_TRUE(BitmapResource(-1).isNull());

    // A picture cut short, as after an interrupted copy.
    QFile whole(ResFolder() + "bitmap_390.png");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut_name = "art_test_cut_short.png";
    QFile cut(ResFolder() + cut_name);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(60));
    cut.close();
    EXPECT_TRUE(SkinPixmap(cut_name).isNull());
    cut.remove();

    // And the lookups of present faces find them.
    EXPECT_EQ(ButtonFace(1003, true).size(), QSize(50, 40));
    EXPECT_EQ(ButtonFace(1090, false).size(), QSize(30, 20));
    EXPECT_EQ(BitmapResource(486).size(), QSize(40, 40));
    EXPECT_FALSE(SkinPixmap("CameraRect8.bmp").isNull());
}

}  // namespace
}  // namespace ovidra::ui
