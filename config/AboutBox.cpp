#include "AboutBox.h"

#include "ClickableImage.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

const QColor LightBlue(128, 128, 255);
const QColor PaleYellow(255, 255, 224);

QFont boldFont(const char* family, qreal points) {
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

QLabel* makeLabel(QWidget* parent, QRect twips, qreal points) {
    auto* label = new QLabel(parent);
    label->setGeometry(Twips::toPixels(twips.x(), twips.y(), twips.width(), twips.height()));
    label->setFont(boldFont("MS Sans Serif", points));
    label->setAutoFillBackground(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, PaleYellow);
    label->setPalette(palette);
    return label;
}

// The substitute for the box's font is wider than the one the layout was made
// for; a button keeps its fixed size, so its font shrinks until the caption fits.
void fitCaption(QPushButton* button) {
    QFont font = button->font();
    while (button->sizeHint().width() > button->width() && font.pointSizeF() > 6.0) {
        font.setPointSizeF(font.pointSizeF() - 0.2);
        button->setFont(font);
    }
}

}  // namespace

AboutBox::AboutBox(Services& services) : svc_(services) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("About");
    setWindowIcon(QIcon(":/about.ico"));
    // A title bar without a system menu or close button: OK is the way out.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(Twips::toPixels(10284), Twips::toPixels(5880));
    setFont(boldFont("System", 9.6));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, LightBlue);
    palette.setColor(QPalette::WindowText, PaleYellow);
    setPalette(palette);
    setAutoFillBackground(true);

    btn_OK = new QPushButton("OK Ok.. I seen enough!", this);
    btn_OK->setGeometry(Twips::toPixels(3450, 5010, 2340, 600));
    QPalette buttonPalette = btn_OK->palette();
    buttonPalette.setColor(QPalette::Button, LightBlue);
    buttonPalette.setColor(QPalette::ButtonText, Qt::black);
    btn_OK->setPalette(buttonPalette);
    fitCaption(btn_OK);
    btn_OK->setAutoDefault(true);  // Enter presses it, as Space does
    btn_OK->setDefault(true);
    connect(btn_OK, &QPushButton::clicked, this, [this] { btn_Ok_Click(); });

    Label1 = makeLabel(this, {120, 30, 9420, 1875}, 9.6);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);

    Image1 = new ClickableImage(this, [this] { Image1_Click(); });
    const QPixmap picture(":/about.jpg");
    Image1->setPixmap(picture);
    Image1->setGeometry(QRect(Twips::toPixels(1800, 1800, 0, 0).topLeft(), picture.size()));

    lbl_Info = makeLabel(this, {3270, 5775, 1875, 600}, 7.8);
    lbl_InfoValues = makeLabel(this, {5136, 5652, 1416, 600}, 7.8);

    btn_OK->setFocus();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void AboutBox::Form_Load() {
    Label1->setText(
        "Tidewick is an overlay program for the built in functions of Windows 95/98's Scan Disk and Defrag!  This "
        "Configuration program sets the switches that Scan and Defrag Disk uses.");
}

void AboutBox::btn_Ok_Click() {
    unloaded_ = true;
    close();
}

void AboutBox::Image1_Click() { svc_.Show_Message("So...? What'cha looking at??", MessageButtons::OkOnly); }

void AboutBox::closeEvent(QCloseEvent* event) {
    // The title bar offers no way to close the box; a close request from
    // elsewhere (Alt+F4 through the window manager) is refused as well.
    if (unloaded_)
        event->accept();
    else
        event->ignore();
}
