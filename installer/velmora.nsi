; The setup program of Velmora: installs, upgrades and removes the desktop host (tamsel.exe beside
; its engine, plugins and data\) and the helper service (helper\helper.exe beside the Core).
; scripts/package.sh builds it (`make package`) and defines DIST (the installed-files layout that
; `make build` leaves), VERSION_NSH (the version header of the mingw build) and HOST_ICON; for the
; end-to-end tests also TEST_HOOKS and OUT_FOLDER (where that build goes).
;
; Install and upgrade take one path, and nothing is overwritten in place. Setup checks the install
; folder and every folder above it, then holds them all open until it is done (install_folder.nsh);
; an upgrade first inspects everything the installed version's folder holds (installed_tree.nsh).
; What a previous version installed is then moved aside into setup-previous\: the host's files
; first (renames, which Windows allows even for the images of a host that did not close), the
; helper's once the service's process has ended. The new files are written, and the new
; `helper.exe install` registers the service anew. Only then is the previous version deleted, what
; is still in use at the next restart. When a step fails, the new files are moved aside into
; setup-discard\, the previous ones are moved back and, once setup had stopped the service, the
; previous service is started again (registered again by the previous `helper.exe install` once
; the new one had replaced it); a first install removes all it made instead. So a failed upgrade
; leaves the previous version working wherever the cause of the failure allows it.
;
; Silent use: `/S`, with `/D=<folder>` for a first install, either last and unquoted (even with
; spaces) or quoted as a whole. Exit status 0 on success, 1 when the user cancelled, 2 when setup
; failed; messages go to the log (setup_log.nsh).

Target amd64-unicode
SetCompressor /SOLID lzma
; A file that cannot be written fails the install, which is then rolled back: skipping it would
; report a partial install as success.
AllowSkipFiles off

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh
!include MUI2.nsh

!ifndef DIST | VERSION_NSH | HOST_ICON
  !error "Build with scripts/package.sh (make package): DIST, VERSION_NSH and HOST_ICON are needed"
!endif
!include "${VERSION_NSH}"

; The same names as the programs' version records (cmake/version.cmake).
!define PRODUCT "${PRODUCT_NAME}"
!define PUBLISHER "${COMPANY_NAME}"
!define HELPER_SERVICE "NimbrelHelperService"
; Beside the installed files, only while setup runs.
!define PREVIOUS "setup-previous"
!define DISCARD "setup-discard"

Var PreviousVersion   ; of the installed version, "" when none is installed
Var PreviousLocation  ; its folder
Var Stage             ; how far setup got: "" (nothing changed), backup, files, service, done
Var HadHelper         ; 1 when the previous version's helper was moved aside
Var StoppedService    ; 1 when setup stopped the previous version's service
Var TookFolder        ; 1 when setup took over an empty $INSTDIR that was there
Var KeepHelper        ; 1 when the helper's files must stay because its service stays registered
Var Failure           ; why setup or uninstall stopped
Var Outcome           ; what the rollback did

; The setup program that the end-to-end tests run is built with TEST_HOOKS naming the file of its
; hooks (installer/testing/); in this one each hook is nothing.
!ifdef TEST_HOOKS
  !include "${TEST_HOOKS}"
!else
  !macro TEST_HOOK NAME
  !macroend
!endif

!include setup_log.nsh
!include installed_items.nsh
!include installed_apps_entry.nsh
!include host_window.nsh
!include folder_handles.nsh
!include folder_access.nsh
!include folder_trust.nsh
!include setup_lock.nsh
!include installed_tree.nsh
!include install_drive.nsh
!include install_folder.nsh
!include helper_service.nsh
!include command_line.nsh

Name "${PRODUCT}"
!ifndef OUT_FOLDER
  !define OUT_FOLDER "${DIST}"
!endif
OutFile "${OUT_FOLDER}/${PRODUCT}-Setup-${VERSION}.exe"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
ShowInstDetails show
ShowUnInstDetails show
BrandingText "${PRODUCT} ${VERSION_TEXT}"

!define MUI_ICON "${HOST_ICON}"
!define MUI_UNICON "${HOST_ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderChoiceOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE RefuseUnsuitableFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright ${PUBLISHER}"

; With a certificate, scripts/package.sh names its signing script in SIGN: the setup program is
; signed once NSIS has written it, and the uninstaller before it is packed into the setup program,
; so that the uninstall.exe setup writes carries its signature. A failed signing fails the build.
!ifdef SIGN
  !finalize '"${SIGN}" "${PRODUCT}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "${PRODUCT}" "%1"' = 0
!endif

; A file that cannot be written aborts the install (AllowSkipFiles off) with this failure.
!macro INSTALL_FILE NAME
  StrCpy $Failure "Setup could not write $INSTDIR\${NAME}."
  File "/oname=$INSTDIR\${NAME}" "${DIST}/${NAME}"
!macroend

; Setup registers a service, so it needs administrator rights, and two setups at once would move
; each other's files (setup_lock.nsh).
!macro REQUIRE_SOLE_SETUP_AS_ADMINISTRATOR UN
  Call ${UN}ReadTrustedAccounts
  Call ${UN}TakeSetupLock
  ${If} $0 == "busy"
    ; The log is the other setup's.
    MessageBox MB_ICONSTOP "Another ${PRODUCT} setup is running. Let it finish, then try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call ${UN}OpenLog
  ${If} $0 != "taken"
    ${TELL} MB_ICONSTOP "$0"
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $SetupLockNote != ""
    ${LOG} "$SetupLockNote"
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    ${TELL} MB_ICONSTOP "${PRODUCT} setup needs administrator rights: it registers a Windows service."
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
  !insertmacro REQUIRE_SOLE_SETUP_AS_ADMINISTRATOR ""
  !insertmacro TEST_HOOK "judge"
  Call OwnWhatSetupMakesAsAdministrators
  ReadRegStr $PreviousVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $PreviousLocation HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $PreviousVersion != ""
    ${VersionCompare} "$PreviousVersion" "${VERSION}" $0
    ${If} $0 == 1
      ${TELL} MB_ICONSTOP "${PRODUCT} $PreviousVersion is installed, which is newer than this setup's ${VERSION}. Setup does not replace a newer version with an older one."
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  Call ReadInstallFolderArgument
  Call NormalizeInstallFolder
  ; As an older setup may have written it.
  ${If} $PreviousLocation != ""
    StrCpy $0 $PreviousLocation
    Call NormalizePath
    StrCpy $PreviousLocation $0
  ${EndIf}
FunctionEnd

; An upgrade goes where the installed version is.
Function SkipFolderChoiceOnUpgrade
  ${If} $PreviousLocation != ""
    Abort
  ${EndIf}
FunctionEnd

; The folder page keeps the user until the folder suits (the install checks it again).
Function RefuseUnsuitableFolder
  Call NormalizeInstallFolder
  Call CheckInstallFolder
  ${If} $Failure != ""
    MessageBox MB_ICONEXCLAMATION "$Failure"
    StrCpy $Failure ""
    Abort
  ${EndIf}
FunctionEnd

Section "-${PRODUCT}"
  ${LOG} "${PRODUCT} ${VERSION_TEXT} into $INSTDIR"
  Call CheckInstallFolder
  ${If} $Failure != ""
    Abort
  ${EndIf}
  !insertmacro TEST_HOOK "folders_checked"
  ; As the folders now stand, held from here on: nothing setup checked can change any more.
  Call HoldInstallFolder
  ${If} $Failure != ""
    Abort
  ${EndIf}

  ${If} ${FileExists} "$INSTDIR\tamsel.exe"
    Call CloseRunningHost
    ${If} $HostsLeft > 0
      ${LOG} "${PRODUCT} did not close within 10 s: setup goes on, and the files it holds are removed when Windows restarts."
    ${EndIf}
  ${EndIf}
  StrCpy $Stage "backup"

  ${If} ${FileExists} "$INSTDIR\${HELPER_FOLDER}\${HELPER_PROGRAM}"
    StrCpy $HadHelper 1
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    ; Left by an upgrade whose clean-up waits for a restart.
    StrCpy $R8 $InstallFolderHandle
    StrCpy $R1 $INSTDIR
    StrCpy $R7 "${PREVIOUS}"
    Call RemoveItemPatiently
    ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
      StrCpy $Failure "An earlier update of ${PRODUCT} finishes when Windows restarts. Restart Windows, then run setup again."
      Abort
    ${EndIf}
  ${EndIf}
  StrCpy $R1 "$INSTDIR"
  StrCpy $R2 "$INSTDIR\${PREVIOUS}"
  StrCpy $R3 "host"
  Call MoveInstalledItems
  ${If} $R0 != ""
    StrCpy $Failure "Setup could not move $R0 aside: a program still uses it."
    Abort
  ${EndIf}
  ${If} $HadHelper == 1
    ; The previous helper's files are replaced only once its process has ended.
    StrCpy $StoppedService 1
    Call StopHelperService
    ${If} $Failure != ""
      Abort
    ${EndIf}
  ${EndIf}
  StrCpy $R1 "$INSTDIR"
  StrCpy $R2 "$INSTDIR\${PREVIOUS}"
  StrCpy $R3 "helper"
  Call MoveInstalledItems
  ${If} $R0 != ""
    StrCpy $Failure "Setup could not move $R0 aside: a program still uses it."
    Abort
  ${EndIf}

  StrCpy $Stage "files"
  SetOutPath "$INSTDIR"
  !insertmacro HOST_FILES INSTALL_FILE
  StrCpy $Failure "Setup could not write $INSTDIR\${HOST_DATA_FOLDER}."
  File /r "${DIST}/${HOST_DATA_FOLDER}"
  !insertmacro HELPER_FILES INSTALL_FILE
  StrCpy $Failure ""
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    StrCpy $Failure "Setup could not write $INSTDIR\${UNINSTALLER}."
    Abort
  ${EndIf}

  !insertmacro TEST_HOOK "helper_install"
  StrCpy $Stage "service"
  StrCpy $0 "install"
  Call RunHelper
  ${If} $0 != 0
    StrCpy $Failure "Setup could not start the helper service ${HELPER_SERVICE}:$\n$\n$1"
    Abort
  ${EndIf}

  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\tamsel.exe"
  ${If} ${Errors}
    StrCpy $Failure "Setup could not create the Start-menu shortcut ${SHORTCUT}."
    Abort
  ${EndIf}
  Call WriteInstalledAppsEntry
  ${If} ${Errors}
    StrCpy $Failure "Setup could not write the entry of ${PRODUCT} under installed apps."
    Abort
  ${EndIf}
  StrCpy $Stage "done"

  StrCpy $R8 $InstallFolderHandle
  StrCpy $R1 $INSTDIR
  StrCpy $R7 "${PREVIOUS}"
  ${If} $HostsLeft > 0
    ; The host that did not close holds its files until it ends: they go at the restart at once.
    Call RemoveItemOrSchedule
  ${Else}
    Call RemoveItemPatiently
  ${EndIf}
  Call ReleaseFolders
  Call WriteEstimatedSize
  ${LOG} "${PRODUCT} ${VERSION_TEXT} is installed."
SectionEnd

; Undoes what setup did so far (see the top of this file), and says how that went in $Outcome.
Function Rollback
  ${If} $Stage == ""
    StrCpy $Outcome "Nothing was changed."
    ${If} $TopCreated != ""
      StrCpy $Outcome "Setup has removed the folders it made."
    ${EndIf}
    ${If} $TookFolder == 1
      StrCpy $Outcome "$INSTDIR stays empty, and the administrators' own."
    ${EndIf}
    Call RemoveCreatedFolders
    Return
  ${EndIf}
  StrCpy $Outcome "Setup has undone its changes."
  ; Setup's working folder (where SetOutPath left it) could not be removed.
  SetOutPath "$TEMP"
  StrCpy $KeepHelper 0
  ${If} $Stage == "service"
  ${AndIf} $HadHelper != 1
    ; The service this setup registered goes first; its files must stay if it cannot.
    StrCpy $0 "uninstall"
    Call RunHelper
    ${If} $0 != 0
      StrCpy $KeepHelper 1
      StrCpy $Outcome "The helper service could not be removed either:$\n$\n$1$\n$\nIts files stay in $INSTDIR\${HELPER_FOLDER}; uninstall ${PRODUCT} from the installed apps once the cause is fixed."
    ${EndIf}
  ${EndIf}

  ${If} $Stage != "backup"
    ; What this setup wrote is moved aside, which works even while the new service still runs.
    StrCpy $R1 "$INSTDIR"
    StrCpy $R2 "$INSTDIR\${DISCARD}"
    StrCpy $R3 "all"
    ${If} $KeepHelper == 1
      StrCpy $R3 "host"
    ${EndIf}
    Call MoveInstalledItems
  ${EndIf}
  StrCpy $R0 ""
  ${If} $PreviousLocation != ""
  ${AndIf} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    StrCpy $R1 "$INSTDIR\${PREVIOUS}"
    StrCpy $R2 "$INSTDIR"
    StrCpy $R3 "all"
    Call MoveInstalledItems
  ${EndIf}
  ${If} $R0 != ""
    StrCpy $Outcome "Setup could not move the previous version back: it is in $INSTDIR\${PREVIOUS}."
  ${ElseIf} $Stage == "service"
  ${AndIf} $HadHelper == 1
    ; The new helper had replaced the previous service: register the previous one again.
    StrCpy $0 "install"
    Call RunHelper
    ${If} $0 != 0
      StrCpy $Outcome "The previous version is back in place, but its helper service could not be started again:$\n$\n$1"
    ${EndIf}
  ${ElseIf} $StoppedService == 1
    Call StartHelperService
  ${EndIf}
  ; Only when empty: files that could not be moved back stay where the message says.
  RMDir "$INSTDIR\${PREVIOUS}\${HELPER_FOLDER}"
  RMDir "$INSTDIR\${PREVIOUS}"
  ${If} ${FileExists} "$INSTDIR\${DISCARD}\*.*"
    StrCpy $R8 $InstallFolderHandle
    StrCpy $R1 $INSTDIR
    StrCpy $R7 "${DISCARD}"
    Call RemoveItemPatiently
  ${EndIf}

  ${If} $PreviousVersion != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "$PreviousVersion"
  ${ElseIf} $KeepHelper == 1
    ; The registered service keeps an uninstaller and an entry that names it.
    Call WriteInstalledAppsEntry
    Call WriteEstimatedSize
  ${Else}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    Delete "${SHORTCUT}"
    Call RemoveCreatedFolders
  ${EndIf}
FunctionEnd

Function .onInstFailed
  Call Rollback
  Call ReleaseFolders
  ${If} $Failure == ""
    StrCpy $Failure "Setup could not write the files of ${PRODUCT} to $INSTDIR."
  ${EndIf}
  ${TELL} MB_ICONSTOP "$Failure$\n$\n$Outcome"
FunctionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro REQUIRE_SOLE_SETUP_AS_ADMINISTRATOR "un."
  ; As setup wrote it, and as the paths that handles reach read.
  Call un.NormalizeInstallFolder
FunctionEnd

Section "Uninstall"
  ; As an upgrade does, but the host's files go for good: a host that did not close is asked about
  ; once more, or, when silent, the uninstall stops before it changed anything.
  Call un.CloseRunningHost
  Call un.CheckHostEnded
  ${If} ${Errors}
    ${LOG} "${PRODUCT} did not close within 10 s."
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not close when asked. Close it, then choose Retry." /SD IDCANCEL IDCANCEL host_still_runs
    Call un.CloseRunningHost
    Call un.CheckHostEnded
    ${IfNot} ${Errors}
      Goto host_closed
    ${EndIf}
  host_still_runs:
    StrCpy $Failure "${PRODUCT} is still running and did not close within 10 s when asked. Close it, then uninstall again."
    Abort
  ${EndIf}
  host_closed:

  ; The folders as they stand, held from here on: the uninstaller runs the helper only from a place
  ; that no one else can change, and removes everything through handles, never through a link.
  Call un.HoldInstalledFolder
  ${If} $Failure != ""
    StrCpy $Failure "$Failure The uninstaller has changed nothing: it removes files only through folders it has checked."
    Abort
  ${EndIf}

  StrCpy $KeepHelper 0
  ${If} ${FileExists} "$INSTDIR\${HELPER_FOLDER}\${HELPER_PROGRAM}"
  ${AndIf} $HelperDistrust == ""
    Call un.OpenServiceProcess
    ${IfThen} $Failure != "" ${|} Abort ${|}
    StrCpy $0 "uninstall"
    Call un.RunHelper
    ${If} $0 != 0
      StrCpy $KeepHelper 1
      StrCpy $Failure "The helper service ${HELPER_SERVICE} could not be removed:$\n$\n$1$\n$\nIts files stay in $INSTDIR\${HELPER_FOLDER}, and ${PRODUCT} stays under installed apps, so that you can uninstall again once the cause is fixed."
    ${EndIf}
    ; Its files go once its process has ended.
    Call un.WaitForServiceProcess
  ${ElseIf} $HelperDistrust != ""
    ${LOG} "The uninstaller does not run $INSTDIR\${HELPER_FOLDER}\${HELPER_PROGRAM}: $HelperDistrust. It removes the helper service ${HELPER_SERVICE} itself."
    Call un.RemoveHelperService
    ${If} $Failure != ""
      StrCpy $KeepHelper 1
    ${EndIf}
  ${EndIf}

  Delete "${SHORTCUT}"
  StrCpy $R8 $InstallFolderHandle
  StrCpy $R1 $INSTDIR
  !insertmacro HOST_FILES REMOVE_ITEM
  !insertmacro REMOVE_ITEM "${HOST_DATA_FOLDER}"
  ${If} $KeepHelper == 1
    Abort
  ${EndIf}
  Call un.LetGoOfHelperFolder
  StrCpy $R8 $InstallFolderHandle
  StrCpy $R1 $INSTDIR
  StrCpy $R7 "${HELPER_FOLDER}"
  Call un.RemoveItemPatiently
  StrCpy $R7 "${PREVIOUS}"
  Call un.RemoveItemPatiently
  !insertmacro REMOVE_ITEM "${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only when empty: files of others stay.
  Call un.RemoveInstallFolder
SectionEnd

Function un.onUninstFailed
  Call un.ReleaseFolders
  ${TELL} MB_ICONSTOP "$Failure"
FunctionEnd
