/*
 * Takes a set of PE headers, has them formatted as text and shows them in a modal window until its
 * button closes it.
 */
#include "gui/DetailsWindow.h"

#include "gui/UtilsUnit.h"

TDetailsForm* DetailsForm = nullptr;

TDetailsForm::TDetailsForm()
    : Form("TDetailsForm", " PE Details", kDetailsFormWidth, kDetailsFormHeight, forms::BorderStyle::ToolWindow) {
    Button1.OnClick = [this] { Button1Click(); };
}

// The order must match that of core::DetailValues, because ShowDetails pairs the two by index:
// values[0] goes to Edit1 and values[25] to Edit26.
std::array<forms::Edit*, core::kDetailCount> TDetailsForm::Fields() {
    return {&Edit1,  &Edit2,  &Edit3,  &Edit4,  &Edit5,  &Edit6,  &Edit7,  &Edit8,  &Edit9,
            &Edit10, &Edit11, &Edit12, &Edit13, &Edit14, &Edit15, &Edit16, &Edit17, &Edit18,
            &Edit19, &Edit20, &Edit21, &Edit22, &Edit23, &Edit24, &Edit25, &Edit26};
}

void TDetailsForm::ShowDetails(const core::NtHeaders32& headers) {
    const auto values = core::DetailValues(headers, FlushMessages);
    const auto fields = Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetText(values[i].text);
    ShowModal();
}

void TDetailsForm::Button1Click() { Close(); }
