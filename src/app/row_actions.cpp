#include "app/row_actions.h"

#include "app/metrics_report.h"

namespace aurelith {
namespace {

std::string countedTitle(std::size_t n, const std::string& one, const char* many) {
    if (n <= 1) {
        return one;
    }
    std::string title = many;
    title.replace(title.find("%lu"), 3, std::to_string(n));
    return title;
}

bool actsOn(const AudioFile& job, std::size_t row, ActionSender sender, std::int32_t bit,
            const MainWindowView& view) {
    return sender == ActionSender::contextMenuItem ? (job.contextAction & bit) != 0 : view.isRowSelected(row);
}

std::vector<std::string> convertedFiles(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                        ActionSender sender, std::int32_t bit, const MainWindowView& view) {
    std::vector<std::string> files;
    for (std::size_t row = queue.size(); row-- > 0;) {
        const AudioFile& job = *queue[row];
        if (actsOn(job, row, sender, bit, view) && job.state == kStateConverted) {
            files.push_back(job.rowTexts().destinationNameTableText);
        }
    }
    return files;
}

} // namespace

ContextMenuState menuNeedsUpdate(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                 const MainWindowView& view) {
    const std::optional<std::size_t> clicked = view.clickedRow();
    const bool clickedInTable = clicked && *clicked < queue.size();
    const bool wholeSelection = clickedInTable && view.isRowSelected(*clicked);
    std::size_t convertible = 0;
    std::size_t converted = 0;
    std::size_t reportable = 0;
    std::size_t deletable = 0;
    std::size_t cancellable = 0;
    for (std::size_t row = queue.size(); row-- > 0;) {
        AudioFile& job = *queue[row];
        job.contextAction = 0;
        const bool target = clickedInTable && (wholeSelection ? view.isRowSelected(row) : row == *clicked);
        if (!target) {
            continue;
        }
        switch (job.state) {
        case kStateAdded:
        case kStateConversionFailed:
            job.contextAction = kContextActionDelete;
            ++deletable;
            break;
        case kStateAnalysed:
            // A row whose analysis failed can never be converted, so it is not offered for conversion;
            // its report and its deletion still are.
            job.contextAction = kContextActionMetrics | kContextActionDelete;
            if (job.error == 0) {
                job.contextAction |= kContextActionConvert;
                ++convertible;
            }
            ++reportable;
            ++deletable;
            break;
        case kStateConverted:
            job.contextAction =
                kContextActionPlay | kContextActionShow | kContextActionDelete | kContextActionMetrics;
            ++converted;
            ++reportable;
            ++deletable;
            break;
        case kStateAnalysing:
        case kStateQueued:
        case kStateConverting:
            job.contextAction = kContextActionCancel;
            ++cancellable;
            break;
        default:
            break;
        }
    }
    ContextMenuState menu;
    menu.contextMenuItemConvert = convertible > 0;
    menu.contextMenuItemShow = converted > 0;
    menu.contextMenuItemPlay = converted > 0;
    menu.contextMenuItemMetrics = reportable > 0;
    menu.contextMenuItemDelete = deletable > 0;
    menu.contextMenuItemCancel = cancellable > 0;
    menu.convertTitle = countedTitle(convertible, "Convert File", "Convert %lu Files");
    menu.showTitle = countedTitle(converted, "Show Converted File in File Manager",
                                  "Show %lu Converted Files in File Manager");
    menu.playTitle = countedTitle(converted, "Play Converted File", "Play %lu Converted Files");
    menu.metricsTitle =
        countedTitle(reportable, "Copy Audio Metrics to Clipboard", "Copy %lu Audio Metrics to Clipboard");
    menu.deleteTitle = countedTitle(deletable, "Delete Row", "Delete %lu Rows");
    menu.cancelTitle = countedTitle(cancellable, "Cancel Row", "Cancel %lu Rows");
    return menu;
}

std::vector<std::string> filesToPlay(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                     ActionSender sender, const MainWindowView& view) {
    return convertedFiles(queue, sender, kContextActionPlay, view);
}

std::vector<std::string> filesToShow(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                     ActionSender sender, const MainWindowView& view) {
    return convertedFiles(queue, sender, kContextActionShow, view);
}

std::vector<std::string> metricsToCopy(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                       ActionSender sender, const MainWindowView& view) {
    std::vector<const AudioFile*> rows;
    for (std::size_t row = 0; row < queue.size(); ++row) {
        if (actsOn(*queue[row], row, sender, kContextActionMetrics, view)) {
            rows.push_back(queue[row].get());
        }
    }
    return metricsReportLines(rows);
}

std::vector<std::shared_ptr<AudioFile>> jobsToCancel(const std::vector<std::shared_ptr<AudioFile>>& queue,
                                                     ActionSender sender, const MainWindowView& view) {
    std::vector<std::shared_ptr<AudioFile>> jobs;
    for (std::size_t row = 0; row < queue.size(); ++row) {
        const std::int32_t state = queue[row]->state;
        const bool busy = state == kStateAnalysing || state == kStateQueued || state == kStateConverting;
        if (busy && actsOn(*queue[row], row, sender, kContextActionCancel, view)) {
            jobs.push_back(queue[row]);
        }
    }
    return jobs;
}

} // namespace aurelith
