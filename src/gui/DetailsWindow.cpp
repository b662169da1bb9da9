#include "gui/DetailsWindow.h"

#include "gui/MessagePump.h"

DetailsWindow* TheDetailsWindow = nullptr;

DetailsWindow::DetailsWindow()
    : Form("TDetailsForm", " PE Details", kDetailsWindowWidth, kDetailsWindowHeight, forms::BorderStyle::ToolWindow) {
    closeButton.OnClick = [this] { Close(); };
}

std::array<forms::Edit*, core::kDetailCount> DetailsWindow::Fields() {
    return {&entryPointField,      &imageBaseField,        &sizeOfImageField,          &baseOfCodeField,
            &baseOfDataField,      &sectionAlignmentField, &fileAlignmentField,        &magicField,
            &subsystemField,       &numberOfSectionsField, &timeDateStampField,        &sizeOfHeadersField,
            &characteristicsField, &checksumField,         &sizeOfOptionalHeaderField, &numberOfRvaAndSizesField,
            &exportRvaField,       &importRvaField,        &resourceRvaField,          &tlsRvaField,
            &debugRvaField,        &exportSizeField,       &importSizeField,           &resourceSizeField,
            &tlsSizeField,         &debugSizeField};
}

std::vector<core::DetailValue> FormatDetails(const core::NtHeaders32& headers, const core::Pump& pump) {
    auto values = core::DetailValues(headers);
    if (pump) {
        for (const auto& value : values)
            if (!value.text.empty()) pump();
    }
    return values;
}

void DetailsWindow::ShowDetails(const core::NtHeaders32& headers) {
    const auto values = FormatDetails(headers, FlushMessages);
    const auto fields = Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetText(values[i].text);
    ShowModal();
}
