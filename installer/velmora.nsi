; The setup program of Velmora: installs, upgrades and removes the desktop host (tamsel.exe beside
; its engine, plugins and data\) and the helper service (helper\helper.exe beside the Core).
; scripts/package.sh builds it (`make package`) and defines DIST (the installed-files layout that
; `make build` leaves), VERSION_NSH (the version header of the mingw build) and HOST_ICON; for the
; end-to-end tests also TEST_HOOKS and OUT_FOLDER (where that build goes).
;
; Install and upgrade take one path, and nothing is overwritten in place. What a previous version
; installed is first moved aside into setup-previous\ (renames, which Windows allows even for the
; images of the running service and Core, and of a host that did not close), the new files are
; written, and the new `helper.exe install` replaces the running service. Only then is the
; previous version deleted, what is still in use at the next restart. When a step
; fails, the new files are moved aside into setup-discard\, the previous ones are moved back and,
; once the service had been replaced, the previous `helper.exe install` registers the previous
; service again; a first install removes all it made instead. So a failed upgrade leaves the
; previous version working wherever the cause of the failure allows it.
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
; One setup or uninstall at a time on the machine.
!define SETUP_MUTEX "Global\VelmoraSetup"
!define ERROR_ALREADY_EXISTS 183
; Beside the installed files, only while setup runs.
!define PREVIOUS "setup-previous"
!define DISCARD "setup-discard"

Var PreviousVersion   ; of the installed version, "" when none is installed
Var PreviousLocation  ; its folder
Var Stage             ; how far setup got: "" (nothing changed), backup, files, service, done
Var HadHelper         ; 1 when the previous version's helper was moved aside
Var CreatedFolder     ; 1 when setup made $INSTDIR where there was none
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
!include helper_service.nsh
!include folder_access.nsh
!include folder_trust.nsh
!include install_drive.nsh
!include install_folder.nsh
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
; each other's files.
!macro REQUIRE_SOLE_SETUP_AS_ADMINISTRATOR UN
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $1 == ${ERROR_ALREADY_EXISTS}
    ; The log is the other setup's.
    MessageBox MB_ICONSTOP "Another ${PRODUCT} setup is running. Let it finish, then try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call ${UN}OpenLog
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
  Call ReadTrustedAccounts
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

  ${If} $PreviousLocation != ""
  ${AndIf} $InstallFolderExists == 1
    ; An older setup may have left the folder with a list of its own.
    Call ProtectExistingInstallFolder
    ${IfThen} $Failure == "" ${|} Call CloseFolder ${|}
  ${Else}
    Call TakeInstallFolder
  ${EndIf}
  ${If} $Failure != ""
    Abort
  ${EndIf}
  ; As the folders now stand, before setup writes anything into them.
  StrCpy $R5 1
  Call CheckFolderChain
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

  ${If} ${FileExists} "$INSTDIR\${HELPER_FOLDER}\helper.exe"
    StrCpy $HadHelper 1
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    ; Left by an upgrade whose clean-up waits for a restart.
    StrCpy $0 "$INSTDIR\${PREVIOUS}"
    Call RemoveFolderPatiently
    ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
      StrCpy $Failure "An earlier update of ${PRODUCT} finishes when Windows restarts. Restart Windows, then run setup again."
      Abort
    ${EndIf}
  ${EndIf}
  StrCpy $R1 "$INSTDIR"
  StrCpy $R2 "$INSTDIR\${PREVIOUS}"
  StrCpy $R3 "all"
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
  CreateDirectory "$INSTDIR\${HELPER_FOLDER}"
  !insertmacro HELPER_FILES INSTALL_FILE
  StrCpy $Failure ""
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    StrCpy $Failure "Setup could not write $INSTDIR\${UNINSTALLER}."
    Abort
  ${EndIf}

  StrCpy $Stage "service"
  StrCpy $0 "install"
  StrCpy $1 "$INSTDIR\${HELPER_FOLDER}"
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

  ${If} $HostsLeft > 0
    ; The host that did not close holds its files until it ends; only the service's are worth
    ; waiting for.
    StrCpy $0 "$INSTDIR\${PREVIOUS}\${HELPER_FOLDER}"
    Call RemoveFolderPatiently
    RMDir /r /REBOOTOK "$INSTDIR\${PREVIOUS}"
  ${Else}
    StrCpy $0 "$INSTDIR\${PREVIOUS}"
    Call RemoveFolderPatiently
  ${EndIf}
  Call WriteEstimatedSize
  ${LOG} "${PRODUCT} ${VERSION_TEXT} is installed."
SectionEnd

; Undoes what setup did so far (see the top of this file), and says how that went in $Outcome.
Function Rollback
  ${If} $Stage == ""
    StrCpy $Outcome "Nothing was changed."
    ${If} $TopCreated != ""
      Call RemoveCreatedFolders
      StrCpy $Outcome "Setup has removed the folders it made."
    ${EndIf}
    ${If} $TookFolder == 1
      StrCpy $Outcome "$INSTDIR stays empty, and the administrators' own."
    ${EndIf}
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
    StrCpy $1 "$INSTDIR\${HELPER_FOLDER}"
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
  ${If} $PreviousLocation != ""
  ${AndIf} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    StrCpy $R1 "$INSTDIR\${PREVIOUS}"
    StrCpy $R2 "$INSTDIR"
    StrCpy $R3 "all"
    Call MoveInstalledItems
    ${If} $R0 != ""
      StrCpy $Outcome "Setup could not move the previous version back: it is in $INSTDIR\${PREVIOUS}."
    ${ElseIf} $Stage == "service"
      ; The new helper had replaced the previous service: register the previous one again.
      StrCpy $0 "install"
      StrCpy $1 "$INSTDIR\${HELPER_FOLDER}"
      Call RunHelper
      ${If} $0 != 0
        StrCpy $Outcome "The previous version is back in place, but its helper service could not be started again:$\n$\n$1"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; Only when empty: files that could not be moved back stay where the message says.
  RMDir "$INSTDIR\${PREVIOUS}\${HELPER_FOLDER}"
  RMDir "$INSTDIR\${PREVIOUS}"
  ${If} ${FileExists} "$INSTDIR\${DISCARD}\*.*"
    StrCpy $0 "$INSTDIR\${DISCARD}"
    Call RemoveFolderPatiently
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
    RMDir "$INSTDIR\${HELPER_FOLDER}"
    Call RemoveCreatedFolders
  ${EndIf}
FunctionEnd

Function .onInstFailed
  Call Rollback
  ${If} $Failure == ""
    StrCpy $Failure "Setup could not write the files of ${PRODUCT} to $INSTDIR."
  ${EndIf}
  ${TELL} MB_ICONSTOP "$Failure$\n$\n$Outcome"
FunctionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro REQUIRE_SOLE_SETUP_AS_ADMINISTRATOR "un."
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

  StrCpy $KeepHelper 0
  ${If} ${FileExists} "$INSTDIR\${HELPER_FOLDER}\helper.exe"
    StrCpy $0 "uninstall"
    StrCpy $1 "$INSTDIR\${HELPER_FOLDER}"
    Call un.RunHelper
    ${If} $0 != 0
      StrCpy $KeepHelper 1
      StrCpy $Failure "The helper service ${HELPER_SERVICE} could not be removed:$\n$\n$1$\n$\nIts files stay in $INSTDIR\${HELPER_FOLDER}, and ${PRODUCT} stays under installed apps, so that you can uninstall again once the cause is fixed."
    ${EndIf}
  ${EndIf}

  Delete "${SHORTCUT}"
  !insertmacro HOST_FILES DELETE_ITEM
  RMDir /r /REBOOTOK "$INSTDIR\${HOST_DATA_FOLDER}"
  ${If} $KeepHelper == 1
    Abort
  ${EndIf}
  StrCpy $0 "$INSTDIR\${HELPER_FOLDER}"
  Call un.RemoveFolderPatiently
  ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    StrCpy $0 "$INSTDIR\${PREVIOUS}"
    Call un.RemoveFolderPatiently
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only when empty: files of others stay.
  RMDir "$INSTDIR"
SectionEnd

Function un.onUninstFailed
  ${TELL} MB_ICONSTOP "$Failure"
FunctionEnd
