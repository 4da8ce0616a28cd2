; The drive of the install folder: a fixed drive of this computer. The service starts at boot as
; LocalSystem, which sees neither a network drive that a user mapped nor a drive letter made with
; `subst`: both belong to the logon that made them. On a network drive, besides, whoever controls
; the share controls the files; a removable drive's contents can be changed away from this
; computer, and its letter can later belong to another drive. So setup refuses all of them before
; it changes anything, and says why; the service would otherwise fail to start, or run what someone
; else put there.

!define DRIVE_FIXED 3
!define DRIVE_REMOTE 4
!define DRIVE_REMOVABLE 2
; What QueryDosDeviceW names for a drive letter that `subst` made: a path, not a device.
!define SUBST_TARGET_PREFIX "\??\"

; Leaves $Failure empty when the drive of $INSTDIR (a full path on a drive) suits. Uses $0-$4.
Function CheckInstallDrive
  StrCpy $0 $INSTDIR 2
  System::Call 'kernel32::GetDriveTypeW(w "$0\") i .r1'
  ${If} $1 == ${DRIVE_REMOTE}
    StrCpy $Failure "$0 is a network drive. The helper service of ${PRODUCT} runs as the system's own account, which does not see the drives that users map. Choose a folder on a drive of this computer, such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  System::Call 'kernel32::QueryDosDeviceW(w r0, w .r2, i ${NSIS_MAX_STRLEN}) i .r3 ?e'
  Pop $4
  ${If} $3 == 0
    StrCpy $Failure "There is no drive $0 that setup can use (error $4). Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  StrCpy $3 $2 4
  ${If} $3 == "${SUBST_TARGET_PREFIX}"
    StrCpy $2 $2 "" 4
    StrCpy $Failure "$0 is a drive letter for the folder $2 (made with subst). Only this logon sees it, not the helper service of ${PRODUCT}, which runs as the system's own account. Choose a folder on the drive itself, such as $PROGRAMFILES64\${PRODUCT}."
    Return
  ${EndIf}
  ${If} $1 == ${DRIVE_REMOVABLE}
    StrCpy $Failure "$0 is a removable drive. Its contents can be changed while it is out of this computer, and its letter can later belong to another drive; the helper service of ${PRODUCT} runs with the system's full rights. Choose a folder on a fixed drive of this computer, such as $PROGRAMFILES64\${PRODUCT}."
  ${ElseIf} $1 != ${DRIVE_FIXED}
    StrCpy $Failure "$0 is not a fixed drive of this computer (drive type $1). Choose a folder such as $PROGRAMFILES64\${PRODUCT}."
  ${EndIf}
FunctionEnd
