/*
 * Signs in the dialog with simulated mouse events and checks which drawings it accepts, what it
 * says when it refuses and which strokes it returns. Drawn positions become fractions of the pad's
 * size, and the later tests turn such strokes into JSON text and paint stored JSON onto an image.
 * A fixture holds an open dialog and its pad; tests that need a fresh one replace both. Saving
 * succeeds when the drawing keeps the limits and the confirmation is ticked.
 */
#include "widget_test_support.h"

#include "models/drawn_signature.h"
#include "widgets/digital_signature.h"

#include <QScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kSigner = QStringLiteral("PEDRO PÉREZ GÓMEZ");
const QString kDetail = QStringLiteral("OT 4500123 · REPORTE DEL 2026-03-02\nTURNO DIURNO");
const QString kTitle = QStringLiteral("FIRMAR REPORTE DIARIO");
const QString kSentence = QStringLiteral("SOY LA PERSONA INDICADA Y HE REVISADO MI JORNADA.");

// One drag across the pad through the given pixel positions, with real mouse
// events (press, moves with the button held, release).
void drag(SignaturePad *pad, const QList<QPoint> &path)
{
    // The release comes at the position of the last move and adds no point of its own: a path of 4
    // positions gives a stroke of 4.
    QTest::mousePress(pad, Qt::LeftButton, {}, path.first());
    for (qsizetype i = 1; i < path.size(); ++i)
        QTest::mouseMove(pad, path.at(i));
    QTest::mouseRelease(pad, Qt::LeftButton, {}, path.last());
}

// The same as drag, sent straight to the pad: for drawings of many thousand points.
void fastDrag(SignaturePad *pad, const QList<QPointF> &path)
{
    // button is the one that caused the event and buttons those held after it: a move names no
    // button but has the left one held, a release names the left one with none held.
    auto send = [pad](QEvent::Type type, const QPointF &at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, pad->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(pad, &event);
    };
    send(QEvent::MouseButtonPress, path.first(), Qt::LeftButton, Qt::LeftButton);
    for (qsizetype i = 1; i < path.size(); ++i)
        send(QEvent::MouseMove, path.at(i), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, path.last(), Qt::LeftButton, Qt::NoButton);
}

// A signature-like scribble of `moves` movements, starting at `start`.
QList<QPointF> scribble(QPointF start, int moves, qreal step = 0.6)
{
    QList<QPointF> path{start};
    // x runs through 400 steps and starts over, at most 399 × 0.6 = 239.4 px from the start, so a
    // long path stays within a narrow strip; y changes sides every 7 moves. The start counts as
    // well, so the result has moves + 1 points.
    for (int i = 1; i <= moves; ++i)
        path << QPointF(start.x() + (i % 400) * step, start.y() + ((i / 7) % 2 ? 6 : -6));
    return path;
}

class SignatureDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useAppTheme();
        dialog = std::make_unique<DigitalSignatureDialog>(kSigner, kDetail, kTitle, kSentence);
        dialog->show();
        settle();
        pad = dialog->pad();
    }
    void tick(bool on)
    {
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"));
        // A click toggles the box, so it is sent when the state differs; the point at x = 8 aims
        // at the indicator on the left.
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    void save()
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("signatureSaveButton")),
                          Qt::LeftButton);
    }
    QString shownError() const
    {
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("signatureError"));
        return label->isVisible() ? label->text() : QString();
    }

    std::unique_ptr<DigitalSignatureDialog> dialog;
    SignaturePad *pad = nullptr;
};

} // namespace

TEST_F(SignatureDialogTest, DrawnStrokesAreNormalisedAndAccepted)
{
    EXPECT_EQ(pad->width(), 620);
    EXPECT_NEAR(pad->height(), 620 / 2.2, 1);
    drag(pad, {QPoint(62, 141), QPoint(124, 100), QPoint(186, 150), QPoint(248, 120)});
    drag(pad, {QPoint(300, 200), QPoint(340, 180), QPoint(380, 210)});
    ASSERT_EQ(pad->strokes().size(), 2);
    EXPECT_EQ(pad->strokes().at(0).size(), 4);
    EXPECT_EQ(pad->strokes().at(1).size(), 3);
    const QPointF first = pad->strokes().at(0).at(0);
    // x is divided by the width and y by the height: 62 px of 620 is 0.1.
    EXPECT_DOUBLE_EQ(first.x(), 62.0 / pad->width());
    EXPECT_DOUBLE_EQ(first.y(), 141.0 / pad->height());
    EXPECT_TRUE(validSignature(signatureToJson(pad->strokes())));

    tick(true);
    saveShot(dialog.get(), QStringLiteral("signature_pad"));
    save();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->strokes(), pad->strokes());
    EXPECT_TRUE(validSignatureText(encodeSignature(dialog->strokes())));
}

TEST_F(SignatureDialogTest, ADragLeavingThePadLandsOnItsEdges)
{
    drag(pad, {QPoint(300, 100), QPoint(-40, 100), QPoint(-40, -30), QPoint(900, 700)});
    const SignatureStroke stroke = pad->strokes().at(0);
    // Each coordinate is clamped by itself: (-40, 100) lands on x = 0 and keeps its height, (900,
    // 700) ends up at (1, 1).
    EXPECT_EQ(stroke.at(1), QPointF(0.0, 100.0 / pad->height()));
    EXPECT_EQ(stroke.at(2), QPointF(0.0, 0.0));
    EXPECT_EQ(stroke.at(3), QPointF(1.0, 1.0));
}

TEST_F(SignatureDialogTest, ClickWithoutDragAddsNoStroke)
{
    // Press and release without a move would leave a single point; such a stroke is dropped.
    QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(pad->strokes().isEmpty());
}

// Every refusal shows the one message and keeps the dialog open.
TEST_F(SignatureDialogTest, RefusesWhatTheLimitsRejectWithTheOneMessage)
{
    struct Case
    {
        const char *what;
        std::function<void(SignaturePad *)> draw;
        bool ticked;
    };
    const QList<Case> cases = {
        {"nothing drawn", [](SignaturePad *) {}, true},
        {"a short dab of two points",
         [](SignaturePad *p) {
             drag(p, {QPoint(50, 50), QPoint(60, 50)});
         },
         true},
        {"three points, drawn length at most 0.03",
         [](SignaturePad *p) {
             // 8 px of a 620 px width is about 0.013, well under 0.03.
             drag(p, {QPoint(50, 50), QPoint(55, 50), QPoint(58, 50)});
         },
         true},
        {"two short strokes far apart: the jump does not count",
         [](SignaturePad *p) {
             // Each stroke is 4 px long. Were the way between them counted, 476 px across would be
             // about 0.77 and the drawing would pass the length limit.
             drag(p, {QPoint(20, 20), QPoint(24, 20)});
             drag(p, {QPoint(500, 200), QPoint(504, 200)});
         },
         true},
        {"a good drawing without the tick",
         [](SignaturePad *p) {
             drag(p, {QPoint(50, 50), QPoint(200, 120), QPoint(300, 60)});
         },
         false},
        {"201 strokes",
         [](SignaturePad *p) {
             // 402 points in strokes of 80 px: the number of strokes is the one limit exceeded.
             for (int i = 0; i < 201; ++i)
                 drag(p, {QPoint(20 + i * 2, 40), QPoint(20 + i * 2, 120)});
         },
         true},
        {"12,001 points in all",
         [](SignaturePad *p) {
             // scribble adds its start, so this is 6,001 + 6,000 points, one over the 12,000 that
             // the next test accepts.
             fastDrag(p, scribble(QPointF(20, 100), 6000));
             fastDrag(p, scribble(QPointF(20, 200), 5999));
         },
         true},
    };
    for (const Case &c : cases) {
        // A fresh dialog for each case, so no strokes, tick or message carry over. pad has to be
        // fetched again, as the old one went with the old dialog.
        dialog = std::make_unique<DigitalSignatureDialog>(kSigner, kDetail, kTitle, kSentence);
        dialog->show();
        settle();
        pad = dialog->pad();
        c.draw(pad);
        tick(c.ticked);
        save();
        EXPECT_TRUE(dialog->isVisible()) << c.what;
        // Rejected is also the result of a dialog that has not finished, so the visibility check
        // above is what shows that it stayed open.
        EXPECT_EQ(dialog->result(), QDialog::Rejected) << c.what;
        EXPECT_EQ(dialog->error(), DigitalSignatureDialog::kRefusal) << c.what;
        EXPECT_EQ(shownError(),
                  QStringLiteral("DIBUJA TU FIRMA Y CONFIRMA QUE REVISASTE LOS DATOS."))
            << c.what;
    }
}

// Right at the limits the drawing is accepted.
TEST_F(SignatureDialogTest, AcceptsExactlyTheLimits)
{
    for (int variant = 0; variant < 2; ++variant) {
        dialog = std::make_unique<DigitalSignatureDialog>(kSigner, kDetail, kTitle, kSentence);
        dialog->show();
        settle();
        pad = dialog->pad();
        if (variant == 0) {
            for (int i = 0; i < 200; ++i)
                drag(pad, {QPoint(20 + i * 2, 40), QPoint(20 + i * 2, 120)});
        } else {
            fastDrag(pad, scribble(QPointF(20, 100), 6000));
            fastDrag(pad, scribble(QPointF(20, 200), 5998));
        }
        qsizetype points = 0;
        for (const SignatureStroke &stroke : pad->strokes())
            points += stroke.size();
        // Makes sure the pad recorded each point, so that the acceptance below is really tested at
        // the limit: 200 × 2 = 400 points, or 6,001 + 5,999 = 12,000.
        EXPECT_EQ(points, variant == 0 ? 400 : 12000);
        tick(true);
        save();
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << variant;
    }
}

TEST_F(SignatureDialogTest, MessageStaysUntilClosedAndClearingUnticks)
{
    drag(pad, {QPoint(50, 50), QPoint(200, 120), QPoint(300, 60)});
    save(); // not ticked
    EXPECT_EQ(dialog->error(), DigitalSignatureDialog::kRefusal);
    saveShot(dialog.get(), QStringLiteral("signature_pad_refused"));

    tick(true);
    auto *clear = dialog->findChild<QPushButton *>(QStringLiteral("signatureClearButton"));
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clearing drops the tick along with the strokes, so a new drawing must be confirmed anew; the
    // message from the earlier refusal stays.
    EXPECT_TRUE(pad->strokes().isEmpty());
    EXPECT_FALSE(dialog->confirmed());
    EXPECT_EQ(shownError(), DigitalSignatureDialog::kRefusal);

    // Redrawn, then saved untick: refused; ticked: closes although the message was never cleared.
    drag(pad, {QPoint(60, 60), QPoint(220, 140), QPoint(320, 70)});
    save();
    EXPECT_TRUE(dialog->isVisible());
    tick(true);
    save();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// The pad and its buttons lie inside the card at every window width.
TEST(DigitalSignature, PadFitsInsideTheCardAtEveryWindowWidth)
{
    useAppTheme();
    // At 520 px the window is narrower than the pad's usual 620, so the pad has to shrink, but not
    // below 220.
    for (const QSize window : {QSize(1000, 720), QSize(1280, 720), QSize(520, 900)}) {
        SCOPED_TRACE(window.width());
        QWidget host;
        host.resize(window);
        host.show();
        // Declared after host and so destroyed before it. In the other order the parent would
        // delete a child that lives on the stack.
        DigitalSignatureDialog dialog(kSigner, kDetail, kTitle, kSentence, &host);
        dialog.show();
        settle();
        auto *pad = dialog.findChild<SignaturePad *>();
        auto *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("signatureScroll"));
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(scroll, nullptr);
        // The pad's rectangle in viewport coordinates; its right() is the last pixel inside, hence
        // the width − 1 below.
        const QRect inView(pad->mapTo(scroll->viewport(), QPoint(0, 0)), pad->size());
        EXPECT_GE(inView.left(), 0);
        EXPECT_LE(inView.right(), scroll->viewport()->width() - 1);
        EXPECT_LE(dialog.panel()->geometry().right(), dialog.width() - 1);
        EXPECT_GE(pad->width(), 220);
    }
}

TEST(DigitalSignature, SignReturnsTheStrokesOrNothingWhenCancelled)
{
    useAppTheme();
    for (bool cancel : {true, false}) {
        whenModalShown([cancel](QWidget *modal) {
            auto *dialog = qobject_cast<DigitalSignatureDialog *>(modal);
            ASSERT_NE(dialog, nullptr);
            // The drawing and the tick are valid in both runs, so the button alone decides the
            // result.
            drag(dialog->pad(), {QPoint(40, 40), QPoint(200, 160), QPoint(400, 80)});
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"));
            box->setChecked(true);
            const char *button = cancel ? "signatureCancelButton" : "signatureSaveButton";
            QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)),
                              Qt::LeftButton);
        });
        const auto strokes =
            DigitalSignatureDialog::sign(nullptr, kSigner, kDetail, kTitle, kSentence);
        EXPECT_EQ(strokes.has_value(), !cancel);
        if (strokes)
            EXPECT_EQ(strokes->size(), 1);
    }
}

TEST(SignatureJson, IsCompactWithTheShortestNumbers)
{
    // Whole numbers keep one decimal (0.0, 1.0) and a stroke of one point is written too.
    const SignatureStrokes strokes = {{QPointF(0.1, 0.2), QPointF(0.15, 0.25)},
                                      {QPointF(0.5, 0.5), QPointF(0.55, 0.52), QPointF(0.6, 0.5)},
                                      {QPointF(0, 1)}};
    EXPECT_EQ(
        encodeSignature(strokes),
        QStringLiteral("[[[0.1,0.2],[0.15,0.25]],[[0.5,0.5],[0.55,0.52],[0.6,0.5]],[[0.0,1.0]]]"));
    EXPECT_EQ(encodeSignature({}), QStringLiteral("[]"));
}

// Stored values are drawn as they come, stretched to the area; entries that are
// not strokes are skipped.
TEST(SignaturePainter, DrawsStoredJsonStretchedToTheArea)
{
    const auto stored = nlohmann::ordered_json::parse(
        R"([[[0,0.5],[1,0.5]], "not a stroke", [], [[0.5, 0], [0.5, 1]], [[0.2, 0.2]]])");
    QImage image(QSize(125, 60), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved and read.
        QPainter painter(&image);
        // x and y are scaled apart: 0.5 becomes 62.5 of 125 px across and 30 of 60 px down.
        SignaturePainter(stored).paint(painter, QSizeF(125, 60));
    }
    image.save(QStringLiteral("/tmp/vekaro-shots/signature_stored_125x60.png"));
    const QColor ink = SignaturePainter::kInk;
    EXPECT_EQ(image.pixelColor(30, 30).rgb(), ink.rgb()); // horizontal line at y = 30
    EXPECT_EQ(image.pixelColor(62, 10).rgb(), ink.rgb()); // vertical line at x = 62.5
    EXPECT_EQ(image.pixelColor(30, 10).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(image.pixelColor(25, 12).rgb(), QColor(Qt::white).rgb()); // one-point stroke: nothing
    EXPECT_TRUE(SignaturePainter(SignatureStrokes{}).shouldRepaint(SignaturePainter(stored)));
}
