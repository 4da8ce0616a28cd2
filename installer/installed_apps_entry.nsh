; The entry under installed apps (Settings > Apps, Programs and Features) and the Start-menu
; shortcut. The entry is written last on install and removed last on uninstall: while it exists,
; the uninstaller it names can finish the job.

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

; Sets the error flag when a value could not be written.
Function WriteInstalledAppsEntry
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tamsel.exe,0"
  ; Quoted: an unquoted path with a space is run as the first word's program.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
FunctionEnd

; The size of what is installed, in kilobytes as Windows reads it, once the previous version is
; gone: what of it still waits for a restart in setup-previous\ is not counted. Uses $0-$3.
Function WriteEstimatedSize
  ; /G=1 named: GetSize takes whatever $7 holds for it when it is left out.
  ${GetSize} "$INSTDIR" "/S=0K /G=1" $0 $1 $2
  ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    ${GetSize} "$INSTDIR\${PREVIOUS}" "/S=0K /G=1" $3 $1 $2
    IntOp $0 $0 - $3
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
FunctionEnd
