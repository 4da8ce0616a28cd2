; Running the helper's own commands: `helper.exe install` registers and starts the service
; NimbrelHelperService (replacing a registered one), `helper.exe uninstall` stops and removes it.
; The helper prints nothing when it succeeds and an error report on standard error when it fails.
; And the service's process: an upgrade replaces the helper's files only once the process that the
; service manager reports for the service has ended, and an uninstall deletes them only then.

!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_STATUS 0x0004
!define SERVICE_START 0x0010
!define SERVICE_STOP 0x0020
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SC_STATUS_PROCESS_INFO 0
; SERVICE_STATUS_PROCESS: type, state, controls, exit codes, check point, hint, then the process.
!define SERVICE_STATUS_PROCESS_SIZE 36
!define SERVICE_STATUS_SIZE 28
!define ERROR_INVALID_PARAMETER 87
!define ERROR_SERVICE_DOES_NOT_EXIST 1060
; The helper's stop takes a few seconds at most (docs/attack-surface.md): a wide margin.
!define SERVICE_PROCESS_WAIT_MS 30000
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${HELPER_SERVICE}"

Var ServiceProcess  ; the helper service's process, opened while it ran; 0 when none

!macro DEFINE_RUN_HELPER PREFIX
; Runs helper.exe from the helper's folder, which setup holds, with the command word $0, without a
; console window, and waits for it. The file is held open without write or delete sharing while it
; runs, so the program that runs is the one setup checked or wrote. Leaves its exit status in $0
; ("error" when it could not be started) and what it printed in $1. Uses $0-$7, $R0, $R1,
; $R7-$R9.
Function ${PREFIX}RunHelper
  Push $0
  StrCpy $R8 $HelperFolderHandle
  StrCpy $R7 "${HELPER_PROGRAM}"
  StrCpy $R1 "$INSTDIR\${HELPER_FOLDER}\${HELPER_PROGRAM}"
  StrCpy $0 ${GENERIC_READ}
  StrCpy $1 ${FILE_NON_DIRECTORY_FILE}
  StrCpy $4 ${FILE_SHARE_READ}
  StrCpy $R9 0
  StrCpy $R0 ""
  ${If} $R8 != 0
    Call ${PREFIX}OpenInstalledElement
  ${EndIf}
  Pop $0
  ${If} $R9 == 0
    StrCpy $1 "Setup cannot open $R1."
    ${IfThen} $R0 != "" ${|} StrCpy $1 $R0 ${|}
    StrCpy $0 "error"
    Return
  ${EndIf}
  DetailPrint "${HELPER_PROGRAM} $0"
  nsExec::ExecToStack '"$R1" $0'
  System::Call 'kernel32::CloseHandle(p R9)'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "${HELPER_PROGRAM} failed ($0): $1"
  ${EndIf}
FunctionEnd

; $0: the access -> $2: a handle to the helper service, 0 when it is not registered; $1: the
; service manager's; the error flag, with the Windows error code in $3, when either cannot be
; opened.
Function ${PREFIX}OpenHelperService
  ClearErrors
  StrCpy $2 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r1 ?e'
  Pop $3
  ${If} $1 == 0
    SetErrors
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p r1, w "${HELPER_SERVICE}", i r0) p .r2 ?e'
  Pop $3
  ${If} $2 == 0
  ${AndIf} $3 != ${ERROR_SERVICE_DOES_NOT_EXIST}
    SetErrors
  ${EndIf}
FunctionEnd

; $2: a handle to the service -> $4: its state, $5: its process (0 when none). Uses $0 and $3.
Function ${PREFIX}QueryServiceProcess
  System::Call '*(&i${SERVICE_STATUS_PROCESS_SIZE}) p .r3'
  System::Call 'advapi32::QueryServiceStatusEx(p r2, i ${SC_STATUS_PROCESS_INFO}, p r3, i ${SERVICE_STATUS_PROCESS_SIZE}, *i .r0) i .r0'
  System::Call '*$3(i, i .r4, &v20, i .r5)'
  System::Free $3
  ${If} $0 == 0
    StrCpy $4 ${SERVICE_STOPPED}
    StrCpy $5 0
  ${EndIf}
FunctionEnd

; Opens the process that the service manager reports for the helper service while it runs:
; $ServiceProcess, 0 when the service is not registered or not running, or its process has already
; ended. The service manager is asked again once the process is open: a process that ended may
; have passed its number on, and only one the service still reports is the service's. Sets
; $Failure when a running service's process cannot be opened. Uses $0-$6.
Function ${PREFIX}OpenServiceProcess
  StrCpy $ServiceProcess 0
  StrCpy $0 ${SERVICE_QUERY_STATUS}
  Call ${PREFIX}OpenHelperService
  ${If} ${Errors}
    StrCpy $Failure "Setup cannot ask the service manager about ${HELPER_SERVICE} (error $3)."
  ${ElseIf} $2 != 0
    Call ${PREFIX}QueryServiceProcess
    ${If} $4 != ${SERVICE_STOPPED}
    ${AndIf} $5 != 0
      StrCpy $6 $5
      System::Call 'kernel32::OpenProcess(i ${HOST_PROCESS_ACCESS}, i 0, i r6) p .r0 ?e'
      Pop $3
      ${If} $0 == 0
        ; Wine's service manager keeps a service whose process died "running": its number names
        ; no process any more.
        ${If} $3 != ${ERROR_INVALID_PARAMETER}
          StrCpy $Failure "Setup cannot wait for the helper service's process ($6, error $3)."
        ${EndIf}
      ${Else}
        StrCpy $ServiceProcess $0
        Call ${PREFIX}QueryServiceProcess
        ${If} $4 == ${SERVICE_STOPPED}
        ${OrIf} $5 != $6
          System::Call 'kernel32::CloseHandle(p $ServiceProcess)'
          StrCpy $ServiceProcess 0
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r2)'
  System::Call 'advapi32::CloseServiceHandle(p r1)'
FunctionEnd

; Waits up to 30 s for $ServiceProcess to end, and lets it go; the error flag when it still runs.
; Uses $0.
Function ${PREFIX}WaitForServiceProcess
  ClearErrors
  ${IfThen} $ServiceProcess == 0 ${|} Return ${|}
  System::Call 'kernel32::WaitForSingleObject(p $ServiceProcess, i ${SERVICE_PROCESS_WAIT_MS}) i .r0'
  System::Call 'kernel32::CloseHandle(p $ServiceProcess)'
  StrCpy $ServiceProcess 0
  ${IfThen} $0 != ${WAIT_OBJECT_0} ${|} SetErrors ${|}
FunctionEnd

; Asks the helper service to stop, and waits until its process has ended. Leaves $Failure empty
; when it has (or no service ran). Uses $0-$6.
Function ${PREFIX}StopHelperService
  Call ${PREFIX}OpenServiceProcess
  ${IfThen} $Failure != "" ${|} Return ${|}
  ${IfThen} $ServiceProcess == 0 ${|} Return ${|}
  ${LOG} "Stopping the helper service ${HELPER_SERVICE}."
  StrCpy $0 ${SERVICE_STOP}
  Call ${PREFIX}OpenHelperService
  ${If} $2 != 0
    ; Whatever it answers (Wine: 109 or 232 for a process that died), the process tells.
    System::Call '*(&i${SERVICE_STATUS_SIZE}) p .r3'
    System::Call 'advapi32::ControlService(p r2, i ${SERVICE_CONTROL_STOP}, p r3) i .r0'
    System::Free $3
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
  Call ${PREFIX}WaitForServiceProcess
  ${If} ${Errors}
    StrCpy $Failure "The helper service ${HELPER_SERVICE} did not stop within 30 s."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_RUN_HELPER ""
!insertmacro DEFINE_RUN_HELPER "un."

; Starts the helper service again after setup stopped it, its registration unchanged (a failed
; upgrade). Uses $0-$3.
Function StartHelperService
  StrCpy $0 ${SERVICE_START}
  Call OpenHelperService
  ${If} $2 != 0
    System::Call 'advapi32::StartServiceW(p r2, i 0, p 0) i .r0'
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
FunctionEnd

; Removes the helper service without running the helper: for an uninstall whose helper setup
; cannot trust to run with administrator rights. Stops it, waits for its process, deletes it and
; its event source. Leaves $Failure empty on success. Uses $0-$6.
Function un.RemoveHelperService
  Call un.StopHelperService
  ${IfThen} $Failure != "" ${|} Return ${|}
  StrCpy $0 ${DELETE}
  Call un.OpenHelperService
  ${If} ${Errors}
    StrCpy $Failure "Setup cannot open the helper service ${HELPER_SERVICE} (error $3)."
  ${ElseIf} $2 != 0
    System::Call 'advapi32::DeleteService(p r2) i .r0 ?e'
    Pop $3
    ${IfThen} $0 == 0 ${|} StrCpy $Failure "Setup cannot remove the helper service ${HELPER_SERVICE} (error $3)." ${|}
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
  ${IfThen} $Failure == "" ${|} DeleteRegKey HKLM "${EVENT_SOURCE_KEY}" ${|}
FunctionEnd
