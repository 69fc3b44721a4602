#include "ui/explorer_dlg.h"

#include <wx/dirctrl.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "app/entry_columns.h"
#include "app/settings.h"
#include "app/start_argument.h"
#include "app/strings.h"
#include "remote/entry_archive.h"
#include "ui/entry_list.h"
#include "ui/explorer_remote.h"
#include "ui/help_dlg.h"
#include "ui/options_dlg.h"
#include "ui/wx_util.h"

namespace fennic::ui {

const char CExplorerDlg::kExampleUrl[] = "ftp://guest:guest@ftp.example.com:2121/pub/archive.zip";

namespace {

const wxColour kListColour(100, 160, 250);
const char kFileFilter[] = "Zip Files (*.zip)|*.zip|All Files (*.*)|*.*";

}  // namespace

CExplorerDlg::CExplorerDlg(wxWindow* parent) {
    InitResources();
    // The archive options of the window live in their own section of the settings file.
    CSettings::BindSection("Options");
    wxXmlResource::Get()->LoadDialog(this, parent, "IDD_EXPLORER");
    FitTemplateTexts(this);
    m_list = XRCCTRL(*this, "IDC_1001", CEntryListCtrl);
    m_icon = XRCCTRL(*this, "IDC_ICON135", wxStaticBitmap);
    m_remote = std::make_unique<CExplorerRemote>(*this);

    // "OK", Enter (its default button) and Escape all end the window.
    SetAffirmativeId(ID_OK);
    SetEscapeId(ID_OK);

    Bind(wxEVT_BUTTON, &CExplorerDlg::OnGet, this, IDC_GET);
    Bind(wxEVT_BUTTON, &CExplorerDlg::OnOpenZipFile, this, IDC_OPEN_ZIP);
    Bind(wxEVT_BUTTON, &CExplorerDlg::OnOptions, this, IDC_OPTIONS);
    Bind(wxEVT_BUTTON, &CExplorerDlg::OnHelp, this, IDC_HELP);
    Bind(wxEVT_MENU, &CExplorerDlg::OnExtract, this, ID_EXTRACT_COMMAND);
    Bind(wxEVT_MENU, &CExplorerDlg::OnAbout, this, ID_ABOUT_COMMAND);
    m_list->Bind(wxEVT_CONTEXT_MENU, &CExplorerDlg::OnListContextMenu, this);
    Bind(wxEVT_LEFT_DOWN, &CExplorerDlg::OnWindowMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &CExplorerDlg::OnWindowMouse, this);
    Bind(wxEVT_CHAR_HOOK, &CExplorerDlg::OnCharHook, this);
    OnInitDialog();
}

CExplorerDlg::~CExplorerDlg() {
    // Our own tail file goes; a file the user opened is never touched.
    m_archive.DeleteTailFile();
}

void CExplorerDlg::OnInitDialog() {
    wxIconBundle icons;
    for (const char* name : {"ICON_128_16", "ICON_128_32", "ICON_128_48", "ICON_128"}) {
        wxIcon icon;
        icon.CopyFromBitmap(ResourceBitmap(name));
        icons.AddIcon(icon);
    }
    SetIcons(icons);

    // One shared image list for every row: the toolkit's file icons, looked up by extension.
    m_list->SetImageList(wxTheFileIconsTable->GetSmallImageList(), wxIMAGE_LIST_SMALL);
    XRCCTRL(*this, "IDC_1000", wxTextCtrl)->ChangeValue(kExampleUrl);
    m_list->SetBackgroundColour(kListColour);
    m_list->SetTextColour(*wxBLACK);
    const std::vector<std::string> headers = EntryColumnHeaders();
    for (size_t c = 0; c < headers.size(); ++c) {
        m_list->AppendColumn(FromUtf8(headers[c]), wxLIST_FORMAT_LEFT, c == 0 ? 110 : 59);
    }
    m_icon->SetToolTip(wxString::FromUTF8("Click here or press F1 for \u201cAbout Fennic\u201d"));
    FindWindow(ID_OK)->SetFocus();
}

std::string CExplorerDlg::UrlText() const {
    return ToUtf8(XRCCTRL(*this, "IDC_1000", wxTextCtrl)->GetValue());
}

int CExplorerDlg::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    return ShowMessageBox(this, text, caption, style);
}

void CExplorerDlg::OpenArchive() {
    m_archive.OpenArchive(*this);
}

void CExplorerDlg::CloseArchive() {
    m_archive.CloseArchive(*this);
}

void CExplorerDlg::FillEntryList() {
    std::vector<EntryRow> rows = m_archive.FillEntryList();
    std::vector<bool> isDirectory(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        isDirectory[i] = m_archive.Engine().IsEntryDirectory(static_cast<size_t>(i));
    }
    m_list->SetRows(std::move(rows), isDirectory);
}

bool CExplorerDlg::PromptZipFileName(std::string& result, bool open, const std::string& name) {
    return RunZipFileDialog(result, open, remote::ProposeZipName(name));
}

bool CExplorerDlg::RunZipFileDialog(std::string& result, bool open, const std::string& proposal) {
    const long style = open ? wxFD_OPEN : wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxFileDialog dialog(this, open ? "Open" : "Save As", wxEmptyString, FromUtf8(proposal),
                        kFileFilter, style);
    if (dialog.ShowModal() != wxID_OK) return false;
    wxString path = dialog.GetPath();
    if (path.empty()) return false;
    if (!open && wxFileName(path).GetExt().empty()) {
        // The default extension; the dialog asked about the name without it.
        path += ".zip";
        if (wxFileName::Exists(path) &&
            MessageBox(ToUtf8(path) + " already exists.\nDo you want to replace it?", "Save As",
                       MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
            return false;
        }
    }
    result = ToUtf8(path);
    return true;
}

void CExplorerDlg::OnGet(wxCommandEvent&) {
    m_remote->Get();
}

void CExplorerDlg::OnOpenZipFile(wxCommandEvent&) {
    std::string path;
    if (PromptZipFileName(path, true, "")) OpenZipFile(path);
}

void CExplorerDlg::OpenZipFile(const std::string& path) {
    m_archive.DeleteTailFile();  // the list no longer shows that listing
    m_archive.SetArchivePath(path, false);
    CloseArchive();
    OpenArchive();
    FillEntryList();
}

void CExplorerDlg::OpenStartArgument(const std::string& argument) {
    std::string path = argument;
    if (ReadStartArgument(argument, path) != StartArgument::kAddress) {
        OpenZipFile(path);  // what is no archive gets the engine's "Open failed"
        return;
    }
    XRCCTRL(*this, "IDC_1000", wxTextCtrl)->ChangeValue(FromUtf8(argument));
    m_remote->Get();
}

void CExplorerDlg::OnOptions(wxCommandEvent&) {
    COptionsDlg dialog(this);
    dialog.ShowModal();
}

void CExplorerDlg::OnHelp(wxCommandEvent&) {
    CHelpDlg dialog(this);
    dialog.ShowModal();
}

void CExplorerDlg::OnAbout(wxCommandEvent&) {
    CAboutDlg dialog(this);
    dialog.ShowModal();
}

void CExplorerDlg::OnExtract(wxCommandEvent&) {
    const long selected = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const std::string text = selected >= 0 ? ToUtf8(m_list->GetItemText(selected)) : "";
    m_remote->Extract(static_cast<int>(selected), text);
}

void CExplorerDlg::OnListContextMenu(wxContextMenuEvent& event) {
    wxPoint pos = event.GetPosition();
    if (pos == wxDefaultPosition) pos = wxGetMousePosition();  // from the keyboard
    ShowEntryPopup(pos);
}

void CExplorerDlg::ShowEntryPopup(const wxPoint& screenPos) {
    // Shown on empty space too; "Extract" without a selection does nothing.
    wxMenu menu;
    menu.Append(ID_EXTRACT_COMMAND, "Extract");
    if (!PopupMenu(&menu, ScreenToClient(screenPos))) {
        MessageBox("Can't create a popup menu", "GUI Error!", MB_OK);
    }
}

void CExplorerDlg::ShowWindowMenu() {
    const std::string& about = LoadString(101);
    if (about.empty()) return;
    wxMenu menu;
    menu.Append(ID_ABOUT_COMMAND, FromUtf8(about));
    const wxRect icon = m_icon->GetRect();
    PopupMenu(&menu, wxPoint(icon.GetLeft(), icon.GetTop()));
}

void CExplorerDlg::OnWindowMouse(wxMouseEvent& event) {
    // The corner icon holds the window menu, as the window's icon does elsewhere.
    if (m_icon->GetRect().Contains(event.GetPosition())) {
        ShowWindowMenu();
        return;
    }
    event.Skip();
}

void CExplorerDlg::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 && event.GetModifiers() == wxMOD_NONE) {
        ShowWindowMenu();
        return;
    }
    event.Skip();
}

}  // namespace fennic::ui
