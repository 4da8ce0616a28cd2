; Asking the running host to close before its files are replaced or removed. The host is asked the
; way the user asks it, through WM_CLOSE to its window, and never killed: it may still be saving
; the user's state. Its windows are told apart by the program their process runs
; ($INSTDIR\tamsel.exe), not by title or visibility: the user interface changes the title, and a
; host hidden to the tray has no visible window. Its libraries stay loaded until its process ends,
; so the wait is for the process. A host that has not ended within 10 s (it may be asking the user
; something, or hang) is left running: Windows lets its files be renamed, though not deleted, so
; setup moves them aside like the rest and they go at the next restart.

!define HOST_WINDOW_CLASS "FLUTTER_RUNNER_WIN32_WINDOW"
!define HOST_CLOSE_WAIT_MS 10000
!define SYNCHRONIZE 0x00100000
!define PROCESS_QUERY_LIMITED_INFORMATION 0x00001000
!define /math HOST_PROCESS_ACCESS ${SYNCHRONIZE} | ${PROCESS_QUERY_LIMITED_INFORMATION}
!define WAIT_OBJECT_0 0
!define FILE_SHARE_ALL 7
!define OPEN_EXISTING 3

; More windows than this are not asked: no machine runs that many hosts of one folder.
!define MAX_HOST_WINDOWS 64

Var HostsAsked     ; how many host windows were found (and their processes opened)
Var HostsLeft      ; how many hosts still ran when CloseRunningHost gave up waiting
Var HostWindow
Var HostProcess
Var HostImage
Var HostProcesses  ; an array of the opened process handles
Var HostDeadline

!macro DEFINE_CLOSE_RUNNING_HOST PREFIX
; Asks every window of the host's class whose process runs $INSTDIR\tamsel.exe to close, and
; waits up to 10 s in all for those processes to end. Leaves in $HostsLeft how many did not.
; Uses $0-$2.
Function ${PREFIX}CloseRunningHost
  StrCpy $HostsAsked 0
  StrCpy $HostsLeft 0
  StrCpy $HostWindow 0
  ; All windows are found before any is asked: one that closes meanwhile would end the search.
  ${Do}
    ; Top-level windows, hidden ones included, whatever their title.
    System::Call 'user32::FindWindowExW(p 0, p $HostWindow, w "${HOST_WINDOW_CLASS}", p 0) p .s'
    Pop $HostWindow
    ${IfThen} $HostWindow == 0 ${|} ${Break} ${|}
    ${IfThen} $HostsAsked >= ${MAX_HOST_WINDOWS} ${|} ${Break} ${|}
    System::Call 'user32::GetWindowThreadProcessId(p $HostWindow, *i .r1)'
    System::Call 'kernel32::OpenProcess(i ${HOST_PROCESS_ACCESS}, i 0, i r1) p .s'
    Pop $HostProcess
    ${If} $HostProcess != 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p $HostProcess, i 0, w .s, *i ${NSIS_MAX_STRLEN}) i .r2'
      Pop $HostImage
      ${If} $2 != 0
      ${AndIf} $HostImage == "$INSTDIR\tamsel.exe"
        Push $HostProcess
        Push $HostWindow
        IntOp $HostsAsked $HostsAsked + 1
      ${Else}
        System::Call 'kernel32::CloseHandle(p $HostProcess)'
      ${EndIf}
    ${EndIf}
  ${Loop}
  ${IfThen} $HostsAsked == 0 ${|} Return ${|}

  IntOp $0 $HostsAsked * 8
  System::Alloc $0
  Pop $HostProcesses
  StrCpy $1 0
  ${DoWhile} $1 < $HostsAsked
    Pop $HostWindow
    Pop $HostProcess
    ${LOG} "Asking ${PRODUCT} to close (window $HostWindow)."
    System::Call 'user32::PostMessageW(p $HostWindow, i ${WM_CLOSE}, p 0, p 0)'
    IntOp $0 $1 * 8
    IntPtrOp $0 $HostProcesses + $0
    System::Call '*$0(p $HostProcess)'
    IntOp $1 $1 + 1
  ${Loop}

  System::Call 'kernel32::GetTickCount64() l .s'
  Pop $HostDeadline
  IntPtrOp $HostDeadline $HostDeadline + ${HOST_CLOSE_WAIT_MS}
  StrCpy $1 0
  ${DoWhile} $1 < $HostsAsked
    IntOp $0 $1 * 8
    IntPtrOp $0 $HostProcesses + $0
    System::Call '*$0(p .s)'
    Pop $HostProcess
    System::Call 'kernel32::GetTickCount64() l .s'
    Pop $0
    IntPtrOp $0 $HostDeadline - $0
    ${If} $0 < 0
      StrCpy $0 0
    ${EndIf}
    System::Call 'kernel32::WaitForSingleObject(p $HostProcess, i r0) i .r2'
    System::Call 'kernel32::CloseHandle(p $HostProcess)'
    ${If} $2 != ${WAIT_OBJECT_0}
      IntOp $HostsLeft $HostsLeft + 1
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  System::Free $HostProcesses
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING_HOST ""
!insertmacro DEFINE_CLOSE_RUNNING_HOST "un."

; Sets the error flag when $INSTDIR\tamsel.exe is still a running program: Windows refuses to open a
; running program's file for writing. Finds also a host whose window setup cannot reach (one in
; another user's session).
Function un.CheckHostEnded
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\tamsel.exe"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\tamsel.exe", i ${GENERIC_WRITE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r1'
    ${If} $1 == ${INVALID_HANDLE_VALUE}
      SetErrors
    ${Else}
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
  ${EndIf}
FunctionEnd
