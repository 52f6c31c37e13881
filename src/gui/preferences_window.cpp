/*
 * Builds a tabbed preferences window whose controls mirror a SettingsController. Each builder
 * helper creates a widget, wires its user signal to the matching controller call and records a
 * Binding. After every change, and whenever the controller reports an outside change, refresh()
 * rewrites each bound widget's value, description text and enabled state from the controller.
 * Widgets keep no state of their own between refreshes, so one setting can enable, disable or
 * relabel others. createPreferencesWindow seeds the controller with values read from the store.
 */
#include "gui/preferences_window.h"

#include "core/version.h"
#include "gui/support_links.h"
#include "gui/themed_icon.h"
#include "gui/web_addresses.h"
#include "prefs/settings_controller.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace aurelith {
namespace {

using C = SettingsControl;

// A text of the window.
QString ui(const char* text) {
    return QString::fromUtf8(text);
}

// Passes the length explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The page of the manual that explains a tab.
QUrl manualPage(const char* tab) {
    // For tab "wow" the address is the web page followed by manual/wow/.
    return QUrl(QString::fromLatin1(kAurelithWebPage) + QStringLiteral("manual/") + QString::fromLatin1(tab) +
                QStringLiteral("/"));
}

class PreferencesWindow final : public QWidget {
public:
    // Qt::Window gives the widget its own top-level frame although it has a parent.
    PreferencesWindow(NotificationCenter& center, const SettingsValues& values, QWidget* parent)
        : QWidget(parent, Qt::Window), controller_(center, values) {
        setObjectName(QStringLiteral("preferencesWindow"));
        tabs_ = new QTabWidget(this);
        tabs_->setObjectName(QStringLiteral("tabs"));
        // Every tab title stays in view, as the toolbar of such windows shows every page.
        tabs_->setUsesScrollButtons(false);
        // Each tab builder appends its controls to bindings_, so after these calls the list covers
        // every bound control in page order.
        addTab(generalTab(), "General", "generalToolbarItem");
        addTab(settingsTab(), "Settings", "settingsToolbarItem");
        addTab(phonographTab(), "Phonograph EQ", "phonographToolbarItem");
        addTab(wowTab(), "Wow!", "wowToolbarItem");
        addTab(cd4Tab(), "CD-4 Quadraphonic", "cd4ToolbarItem");
        addTab(featuresTab(), "Features", "featuresToolbarItem");
        addTab(aboutTab(), "About", "aboutToolbarItem");
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        buttons->setObjectName(QStringLiteral("closeButtons"));
        // Both the Close button and Esc go through close(), so they behave alike.
        connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
        // A window of settings that apply at once closes on Esc, as dialogs do.
        auto* escape = new QShortcut(QKeySequence::Cancel, this);
        connect(escape, &QShortcut::activated, this, &QWidget::close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(tabs_);
        layout->addWidget(buttons);

        // The first addTab already made tab 0 current and emitted currentChanged before this
        // connection existed, so setCurrentIndex(0) emits nothing and the title is set directly
        // below.
        connect(tabs_, &QTabWidget::currentChanged, this,
                [this](int index) { setWindowTitle(tabs_->tabText(index)); });
        tabs_->setCurrentIndex(0);
        setWindowTitle(tabs_->tabText(0));
        // Changes the controller learns of from outside this window are shown by the same full
        // refresh used after local edits.
        controller_.setExternalChangeHandler([this] { refresh(); });
        // The widgets were created with default states; this first refresh loads the controller's
        // values into them.
        refresh();
    }

private:
    // A control and where the text describing its value goes (a label, or the check box it belongs to).
    struct Binding {
        // text is null when nothing describes the value, as for plain check boxes and menus
        // without a description line.
        SettingsControl control;
        QWidget* widget;
        QWidget* text;
    };

    void addTab(QWidget* page, const char* title, const char* toolbarItem) {
        page->setObjectName(QString::fromLatin1(toolbarItem));
        tabs_->addTab(page, QString::fromUtf8(title));
    }

    // Shows every value, text and enabled state the controller has now.
    void refresh() {
        // Each widget's signals are blocked while it is set, so setChecked and setValue do not
        // fire toggled or valueChanged, which would call the controller again and start another
        // refresh.
        for (const Binding& b : bindings_) {
            const QSignalBlocker blocker(b.widget);
            switch (controlKind(b.control)) {
            case ControlKind::checkBox:
                static_cast<QCheckBox*>(b.widget)->setChecked(controller_.checkBoxState(b.control));
                break;
            case ControlKind::menu: {
                auto* menu = static_cast<QComboBox*>(b.widget);
                const std::uint64_t tag = controller_.selectedTag(b.control);
                // findData gives -1 for a tag no item carries, which leaves the menu with no
                // current item.
                menu->setCurrentIndex(menu->findData(QVariant::fromValue<qulonglong>(tag)));
                // For a menu without a description line b.text is null and setText ignores it.
                setText(b.text, std::string(menuItemDescription(b.control, tag)));
                break;
            }
            case ControlKind::slider:
                static_cast<QSlider*>(b.widget)->setValue(
                    position(b.control, controller_.sliderValue(b.control)));
                setText(b.text, controller_.sliderText(b.control));
                // The description comes from the controller for the stored value, replacing any
                // text sliderMoved wrote during a drag.
                break;
            case ControlKind::textField: {
                auto* field = static_cast<QLineEdit*>(b.widget);
                // A dialog may change another value while the user is typing here; keep the typing.
                if (!field->isModified()) {
                    field->setText(qs(controller_.clipThresholdText()));
                }
                break;
            }
            case ControlKind::radioGroup:
                // Button ids are the item tags; an unknown tag yields no button and the previous
                // choice stays checked.
                if (QAbstractButton* button =
                        clipGroup_->button(static_cast<int>(controller_.selectedTag(b.control)))) {
                    button->setChecked(true);
                }
                break;
            }
            // Only a separate label follows the control's enabled state; a check box that shows a
            // slider's text keeps the state of its own binding.
            const bool enabled = controller_.isEnabled(b.control);
            b.widget->setEnabled(enabled);
            if (qobject_cast<QLabel*>(b.text) != nullptr) {
                b.text->setEnabled(enabled);
            }
        }
    }

    // Converts a value to slider steps, rounding to nearest: with 10 steps per unit, -23.46
    // becomes lround(-234.6) = -235.
    static int position(SettingsControl control, double value) {
        return static_cast<int>(std::lround(value * sliderRange(control).stepsPerUnit));
    }

    // The inverse of position, in floating point: position -235 at 10 steps per unit gives -23.5,
    // so a value survives only to the step size.
    static double sliderValueAt(SettingsControl control, int position) {
        return static_cast<double>(position) / sliderRange(control).stepsPerUnit;
    }

    // Writes to a label or to a button's title; a null target or any other widget is left alone.
    static void setText(QWidget* target, const std::string& text) {
        if (auto* label = qobject_cast<QLabel*>(target)) {
            label->setText(qs(text));
        } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
            button->setText(qs(text));
        }
    }

    // Every change re-runs refresh, because one setting may enable, disable or rewrite others.
    QCheckBox* checkBox(SettingsControl control, const QString& title) {
        auto* box = new QCheckBox(title);
        box->setObjectName(qs(controlIdentifier(control)));
        connect(box, &QCheckBox::toggled, this, [this, control](bool on) {
            controller_.checkBoxChanged(control, on);
            refresh();
        });
        // No text target: a check box's own title stays fixed unless a slider binding writes it.
        bindings_.push_back({control, box, nullptr});
        return box;
    }

    // Items are filled once from menuItems in their listed order; each entry's data is its tag.
    QComboBox* menu(SettingsControl control) {
        auto* menu = new QComboBox;
        menu->setObjectName(qs(controlIdentifier(control)));
        for (const MenuItem& item : menuItems(control)) {
            menu->addItem(qs(item.title), QVariant::fromValue<qulonglong>(item.tag));
        }
        // activated fires only on a user choice, not on the setCurrentIndex in refresh; choosing
        // the item already selected calls no controller update but still refreshes.
        connect(menu, &QComboBox::activated, this, [this, menu, control](int index) {
            const std::uint64_t tag = menu->itemData(index).toULongLong();
            if (tag != controller_.selectedTag(control)) {
                controller_.menuChanged(control, tag);
            }
            refresh();
        });
        bindings_.push_back({control, menu, nullptr});
        return menu;
    }

    // A menu with a line under it that explains the chosen item; each item's line is also its tool tip.
    QWidget* describedMenu(SettingsControl control) {
        QComboBox* box = menu(control);
        for (int i = 0; i < box->count(); ++i) {
            const std::uint64_t tag = box->itemData(i).toULongLong();
            box->setItemData(i, qs(menuItemDescription(control, tag)), Qt::ToolTipRole);
        }
        auto* description = new QLabel;
        description->setObjectName(qs(controlIdentifier(control)) + QStringLiteral("Text"));
        description->setWordWrap(true);
        // menu() has just pushed its binding, so bindings_.back() is this control's; nothing may
        // push a binding in between.
        bindings_.back().text = description;
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(box);
        layout->addWidget(description);
        return column;
    }

    // A slider whose value is described in text, a label or the title of the check box it belongs to.
    QSlider* slider(SettingsControl control, QWidget* text) {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(qs(controlIdentifier(control)));
        const SliderRange range = sliderRange(control);
        // The range is in integer steps, stepsPerUnit of them to one unit, and a page step moves
        // one whole unit.
        slider->setRange(range.minimum, range.maximum);
        slider->setPageStep(range.stepsPerUnit);
        // Tick marks appear only when the range has ten steps or fewer, such as 0 to 8.
        if (range.maximum - range.minimum <= 10) {
            slider->setTickPosition(QSlider::TicksBelow);
        }
        // A drag is one change: the value is announced when the slider is released, while the text
        // follows the knob.
        slider->setTracking(false);
        // This handler captures no this, since setText and sliderValueAt are static and the text
        // comes from the free sliderText, not the controller.
        connect(slider, &QSlider::sliderMoved, this, [control, text](int at) {
            setText(text, aurelith::sliderText(control, sliderValueAt(control, at)));
        });
        // Without tracking, valueChanged arrives on release or on a keyboard or page step, not
        // during a drag.
        connect(slider, &QSlider::valueChanged, this, [this, control](int at) {
            controller_.sliderChanged(control, sliderValueAt(control, at));
            refresh();
        });
        bindings_.push_back({control, slider, text});
        return slider;
    }

    // A slider with a label after it that describes its value.
    QWidget* sliderRow(SettingsControl control, const QString& widestText) {
        auto* label = new QLabel;
        label->setObjectName(qs(controlIdentifier(control)) + QStringLiteral("Text"));
        // A width fixed to the widest text plus 8 pixels keeps the slider's length steady as its
        // description changes.
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(widestText) + 8);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        // Stretch factor 1 gives the slider all spare width.
        layout->addWidget(slider(control, label), 1);
        layout->addWidget(label);
        return row;
    }

    // The help button that opens the manual's page of a tab, and optionally its reset button.
    QWidget* buttonRow(const char* tab, QPushButton* reset) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* help = new QPushButton(ui("Help"));
        help->setObjectName(QStringLiteral("helpButton"));
        help->setIcon(themedIcon("help-browser", QStyle::SP_DialogHelpButton, QChar('?'), style()));
        // The lambda keeps the tab pointer, so it must point at storage that outlives the window;
        // every caller passes a string literal.
        connect(help, &QPushButton::clicked, this, [tab] { QDesktopServices::openUrl(manualPage(tab)); });
        layout->addWidget(help);
        layout->addStretch(1);
        // The General tab passes null and gets only the help button.
        if (reset != nullptr) {
            layout->addWidget(reset);
        }
        return row;
    }

    QPushButton* resetButton(const char* identifier, void (SettingsController::*reset)()) {
        auto* button = new QPushButton(ui("Restore Defaults"));
        button->setObjectName(QString::fromLatin1(identifier));
        // Calls the given reset member on controller_, then refreshes every control at once, as a
        // reset may touch many of them.
        connect(button, &QPushButton::clicked, this, [this, reset] {
            (controller_.*reset)();
            refresh();
        });
        return button;
    }

    static QWidget* indented(QWidget* widget) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        // A 24-pixel left margin marks a dependent option; indented twice it gives 48.
        layout->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(widget);
        return row;
    }

    static QWidget* page(std::initializer_list<QWidget*> parts) {
        auto* page = new QWidget;
        // Each part is reparented to the page through the layout.
        auto* layout = new QVBoxLayout(page);
        for (QWidget* part : parts) {
            layout->addWidget(part);
        }
        return page;
    }

    // Keeps a tab's groups at its top and its buttons at its bottom.
    static void stretchBeforeLast(QWidget* page) {
        auto* layout = static_cast<QVBoxLayout*>(page->layout());
        // Relies on page() having given the page a QVBoxLayout. With five parts count() is 5, so
        // the stretch goes in at index 4 and the button row moves to 5, below all the spare space.
        layout->insertStretch(layout->count() - 1, 1);
    }

    QWidget* generalTab() {
        auto* table = new QGroupBox(ui("Queue table"));
        auto* tableLayout = new QVBoxLayout(table);
        tableLayout->addWidget(checkBox(C::showFileExt, ui("Show file extensions")));
        tableLayout->addWidget(checkBox(C::showFullPath, ui("Show the full path of source files")));

        auto* clipping = new QGroupBox(ui("Clipping"));
        auto* clippingLayout = new QVBoxLayout(clipping);
        // A QButtonGroup is exclusive by default, so checking one radio unchecks the rest; each
        // radio's id is its item's tag.
        clipGroup_ = new QButtonGroup(clipping);
        auto* radios = new QWidget;
        // The group is no widget, so this container carries the control's name and binding, and
        // enabling it enables every radio inside.
        radios->setObjectName(qs(controlIdentifier(C::clipManagement)));
        auto* radiosLayout = new QVBoxLayout(radios);
        radiosLayout->setContentsMargins(0, 0, 0, 0);
        for (const MenuItem& item : menuItems(C::clipManagement)) {
            auto* radio = new QRadioButton(qs(item.title));
            clipGroup_->addButton(radio, static_cast<int>(item.tag));
            radiosLayout->addWidget(radio);
        }
        // idClicked comes only from a user click; as with menus, an unchanged tag skips the
        // controller but still refreshes.
        connect(clipGroup_, &QButtonGroup::idClicked, this, [this](int id) {
            const auto tag = static_cast<std::uint64_t>(id);
            if (tag != controller_.selectedTag(C::clipManagement)) {
                controller_.menuChanged(C::clipManagement, tag);
            }
            refresh();
        });
        bindings_.push_back({C::clipManagement, radios, nullptr});
        clippingLayout->addWidget(radios);

        auto* field = new QLineEdit;
        field->setObjectName(qs(controlIdentifier(C::clipThreshold)));
        field->setAlignment(Qt::AlignRight);
        // Wide enough for text such as 000.000 plus 16 pixels of frame.
        field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000.000")) + 16);
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            // editingFinished also fires on a focus change with nothing typed; an unmodified field
            // leaves the stored value alone.
            if (!field->isModified()) {
                return;
            }
            controller_.updateClipThreshold(field->text().toStdString());
            // Cleared before refresh, since refresh keeps the text of a modified field and would
            // otherwise leave the typed text instead of the controller's.
            field->setModified(false);
            refresh();
        });
        // The field's binding has no text target; refresh fills it from clipThresholdText.
        bindings_.push_back({C::clipThreshold, field, nullptr});
        auto* thresholdRow = new QHBoxLayout;
        thresholdRow->addWidget(new QLabel(ui("Ask only when the worst clipping exceeds")));
        thresholdRow->addWidget(field);
        thresholdRow->addWidget(new QLabel(ui("dB")));
        thresholdRow->addStretch(1);
        clippingLayout->addLayout(thresholdRow);

        auto* loudness = new QGroupBox(ui("Loudness and metadata"));
        auto* loudnessLayout = new QVBoxLayout(loudness);
        loudnessLayout->addWidget(
            checkBox(C::calculateSrcR128, ui("Calculate R128 loudness metrics for source files")));
        loudnessLayout->addWidget(
            checkBox(C::calculateDstR128, ui("Calculate R128 loudness metrics for converted files")));
        loudnessLayout->addWidget(indented(
            checkBox(C::dstBwfMetadata, ui("Write Broadcast Wave Format (BWF) metadata into WAV files"))));
        // Its title stays empty here: the slider bound to it below writes its value description
        // into this check box.
        QCheckBox* adjust = checkBox(C::adjustDstR128, QString());
        loudnessLayout->addWidget(indented(adjust));
        loudnessLayout->addWidget(indented(indented(slider(C::adjustDstR128Level, adjust))));

        auto* warnings = new QGroupBox(ui("Warnings"));
        auto* warningsLayout = new QVBoxLayout(warnings);
        warningsLayout->addWidget(checkBox(
            C::warnPreprocess, ui("Warn when a source file has already been processed by Aurelith")));

        QWidget* general = page({table, clipping, loudness, warnings, buttonRow("general", nullptr)});
        stretchBeforeLast(general);
        return general;
    }

    QWidget* settingsTab() {
        auto* processing = new QGroupBox(ui("Processing"));
        auto* processingLayout = new QFormLayout(processing);
        // Plain menus here show no description; only the resampler menu gets one.
        processingLayout->addRow(ui("Hi-Res:"), menu(C::hiResType));
        processingLayout->addRow(ui("Resampler:"), describedMenu(C::resamplerQuality));
        processingLayout->addRow(ui("Dither:"), menu(C::ditherType));
        processingLayout->addRow(ui("Ambisonic UHJ decoder:"), menu(C::ambisonicUhjRegime));

        auto* groove = new QGroupBox(ui("Groove"));
        auto* grooveLayout = new QFormLayout(groove);
        grooveLayout->addRow(
            checkBox(C::grooveDistortionTapOff, ui("Tap off the stylus model distortion only")));
        // The label width is sized for -70.0 dBFS, taken as the widest text of these sliders.
        grooveLayout->addRow(ui("Stylus model distortion:"),
                             sliderRow(C::grooveDistortion, QStringLiteral("-70.0 dBFS")));
        grooveLayout->addRow(ui("Surface model noise:"),
                             sliderRow(C::grooveNoise, QStringLiteral("-70.0 dBFS")));

        auto* vad = new QGroupBox(ui("Vad 22 tape noise reduction"));
        auto* vadLayout = new QFormLayout(vad);
        vadLayout->addRow(ui("Dolby tone level:"), sliderRow(C::dolbyTone, QStringLiteral("-70.0 dBFS")));

        QWidget* settings =
            page({processing, groove, vad,
                  buttonRow("settings",
                            resetButton("resetDefaultSettings", &SettingsController::resetDefaultSettings))});
        stretchBeforeLast(settings);
        return settings;
    }

    QWidget* phonographTab() {
        auto* eq = new QGroupBox(ui("Equalisation"));
        auto* eqLayout = new QFormLayout(eq);
        eqLayout->addRow(ui("Regime:"), menu(C::phonographRegime));
        eqLayout->addRow(ui("Capture speed:"), menu(C::captureSpeed));

        auto* restoration = new QGroupBox(ui("Restoration"));
        auto* form = new QFormLayout(restoration);
        form->addRow(checkBox(C::useGainRanging, ui("Gain ranging")));
        form->addRow(checkBox(C::useCartridgeBalance, ui("Cartridge channel balance")));
        form->addRow(checkBox(C::useDiscEchoRemoval, ui("Disc echo removal")));
        form->addRow(checkBox(C::useVuzid2ResponseCorrection, ui("VUZID-II response correction")));
        form->addRow(ui("Pops and clicks:"), menu(C::phonographPopClick));
        form->addRow(ui("Needle scratch:"), menu(C::phonographScratch));
        // As on the General tab, the check box title shows the slider's value text.
        QCheckBox* lp = checkBox(C::useLpDistortionCancel, QString());
        form->addRow(lp);
        form->addRow(indented(slider(C::lpDistortionStylusRadius, lp)));
        form->addRow(checkBox(C::useKestrinOne, ui("Kestrin ONE")));
        form->addRow(checkBox(C::useRumbleFilter, ui("Quenvar Rumble filter")));
        form->addRow(checkBox(C::useHumRemoval, ui("Hum removal")));
        form->addRow(indented(checkBox(C::useHumRemovalBassCompensation, ui("Bass compensation"))));

        QWidget* phonograph =
            page({eq, restoration,
                  buttonRow("phonograph-eq", resetButton("resetDefaultPhonograph",
                                                         &SettingsController::resetDefaultPhonograph))});
        stretchBeforeLast(phonograph);
        return phonograph;
    }

    QWidget* wowTab() {
        auto* wow = new QGroupBox(ui("Wow correction"));
        auto* form = new QFormLayout(wow);
        form->addRow(checkBox(C::useWowCorrection, ui("Correct the wow of off-centre discs")));
        form->addRow(ui("Rotational speed:"), menu(C::rotationalSpeedWow));
        form->addRow(ui("Pitch correction:"), menu(C::pitchCorrectionWow));
        // One widest text for all three rows keeps their sliders the same length.
        const QString widest = QStringLiteral("300 mm [12 inch]");
        form->addRow(ui("Tonearm sway:"), sliderRow(C::tonearmSwayWow, widest));
        form->addRow(ui("Start diameter:"), sliderRow(C::startDiameterWow, widest));
        form->addRow(ui("Stop diameter:"), sliderRow(C::stopDiameterWow, widest));

        QWidget* tab = page(
            {wow, buttonRow("wow", resetButton("resetDefaultWow", &SettingsController::resetDefaultWow))});
        stretchBeforeLast(tab);
        return tab;
    }

    QWidget* cd4Tab() {
        auto* cd4 = new QGroupBox(ui("CD-4 demodulation"));
        auto* form = new QFormLayout(cd4);
        form->addRow(checkBox(C::useCartridgeBalanceCD4, ui("Cartridge channel balance")));
        form->addRow(checkBox(C::useVuzid2CrosstalkCD4, ui("VUZID-II crosstalk compensation")));
        form->addRow(ui("Pops and clicks:"), menu(C::popClickCD4));
        form->addRow(checkBox(C::useKestrinOneCD4, ui("Kestrin ONE")));
        form->addRow(checkBox(C::useRumbleFilterCD4, ui("Quenvar Rumble filter")));
        form->addRow(checkBox(C::useHumRemovalCD4, ui("Hum removal")));
        form->addRow(indented(checkBox(C::useHumRemovalBassCompensationCD4, ui("Bass compensation"))));
        form->addRow(ui("Output:"), menu(C::outputCD4));

        QWidget* tab = page(
            {cd4, buttonRow("cd-4", resetButton("resetDefaultCD4", &SettingsController::resetDefaultCD4))});
        stretchBeforeLast(tab);
        return tab;
    }

    QWidget* featuresTab() {
        auto* text = new QTextBrowser;
        text->setObjectName(QStringLiteral("featuresText"));
        // Links in this text are not handed to outside programs.
        text->setOpenExternalLinks(false);
        text->setHtml(ui(
            "<h3>Aurelith</h3>"
            "<p>Restores, enhances and converts stereo audio files in batches: drop WAV, AIFF, AIFF-C or "
            "FLAC "
            "files into the queue, choose a mode, one or two enhancements and an output format, and convert. "
            "Every file becomes a new file; nothing is ever overwritten.</p>"
            "<h4>Spatial enhancements</h4>"
            "<p>Stereo and surround processing for rooms and headphones, and the QS, SQ, Matrix H and "
            "Ambisonic "
            "UHJ quadraphonic decoders, with a JVC CD-4 demodulator for discs captured at 96 kHz.</p>"
            "<h4>Needle drops</h4>"
            "<p>Phonograph and tape equalisation curves with a restoration chain: gain ranging, cartridge "
            "balance, disc echo removal, wow correction, pop, click, crackle and needle-scratch removal, LP "
            "distortion cancellation, rumble and hum filters, and wind-up speed changes.</p>"
            "<h4>Tape and more</h4>"
            "<p>Cassette and Vad 22 noise reduction, a groove model, unlimiting and hi-res upconversion.</p>"
            "<h4>Levels and loudness</h4>"
            "<p>Level, crest and correlation metrics and EBU R128 loudness of sources and results, optional "
            "loudness normalisation, dither and clipping management, and Broadcast Wave metadata.</p>"));
        // Starts the view at the top of the text.
        text->verticalScrollBar()->setValue(0);
        return page({text});
    }

    QWidget* aboutTab() {
        auto* name = new QLabel(QStringLiteral("Aurelith"));
        QFont big = name->font();
        big.setPointSizeF(big.pointSizeF() * 2.0);
        big.setBold(true);
        name->setFont(big);
        name->setAlignment(Qt::AlignCenter);
        auto* version = new QLabel(
            QStringLiteral("Aurelith v%1 (%2)")
                .arg(QString::fromLatin1(kShortVersionString), QString::fromLatin1(kBuildArchitecture)));
        version->setObjectName(QStringLiteral("aboutVersion"));
        version->setAlignment(Qt::AlignCenter);
        // The version text can be selected with the mouse, for copying.
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* line = new QLabel(ui("Restores, enhances and converts stereo audio files."));
        line->setAlignment(Qt::AlignCenter);

        auto* buttons = new QWidget;
        auto* grid = new QGridLayout(buttons);
        const auto button = [this](const char* title, const QUrl& url) {
            auto* button = new QPushButton(ui(title));
            // A button whose address is empty is disabled, as when a document is not installed and
            // document() returns an empty QUrl.
            button->setEnabled(!url.isEmpty());
            // Each handler keeps its own copy of the address.
            connect(button, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
            return button;
        };
        const auto document = [](const char* name) {
            const QString path = installedDocumentPath(name);
            return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
        };
        grid->addWidget(button("Acknowledgements", document(kAcknowledgementsDocument)), 0, 0);
        grid->addWidget(button("Licence Agreement", document(kLicenceDocument)), 0, 1);
        grid->addWidget(button("Web Site", QUrl(QString::fromLatin1(kAurelithWebPage))), 1, 0);
        grid->addWidget(button("Downloads", QUrl(QString::fromLatin1(kSoftwareUpdatesWebPage))), 1, 1);
        grid->addWidget(button("Tracewell Manual", QUrl(QString::fromLatin1(kTracewellWebPage))), 2, 0);
        grid->addWidget(button("Email Support", supportMailUrl()), 2, 1);

        QWidget* about = page({name, version, line});
        auto* layout = static_cast<QVBoxLayout*>(about->layout());
        layout->addSpacing(12);
        layout->addWidget(buttons, 0, Qt::AlignHCenter);
        // Equal stretches above and below centre the name, version and buttons vertically.
        layout->insertStretch(0, 1);
        layout->addStretch(1);
        return about;
    }

    // Holds the settings this window edits; every widget is shown from it and every user edit is
    // sent to it.
    SettingsController controller_;
    QTabWidget* tabs_ = nullptr;
    QButtonGroup* clipGroup_ = nullptr;
    // In creation order, which is the order refresh updates the widgets.
    std::vector<Binding> bindings_;
};

} // namespace

std::unique_ptr<QWidget> createPreferencesWindow(NotificationCenter& center, PreferenceStore& store,
                                                 QWidget* parent) {
    // The store is read once, into the values the controller starts from.
    return std::make_unique<PreferencesWindow>(center, readSettingsValues(store), parent);
}

} // namespace aurelith
