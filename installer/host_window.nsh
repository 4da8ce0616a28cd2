; Closing the running host before its files are replaced or removed. The host is asked the way the
; user asks it, through WM_CLOSE to its window (found by the class and title every host window
; has), and never killed: it may still be saving the user's state. Its libraries stay loaded until
; its process ends, so the wait is for the process, not the window. A host whose window cannot be
; reached (another user's session) still holds its program file: that is checked last.

!define HOST_WINDOW_CLASS "FLUTTER_RUNNER_WIN32_WINDOW"
!define HOST_WINDOW_TITLE "Velmora"
!define HOST_CLOSE_WAIT_MS 30000
!define HOST_CLOSE_ROUNDS 5
!define SYNCHRONIZE 0x00100000
!define WAIT_OBJECT_0 0
!define GENERIC_WRITE 0x40000000
!define FILE_SHARE_ALL 7
!define OPEN_EXISTING 3
!define INVALID_HANDLE_VALUE -1

!macro DEFINE_CLOSE_RUNNING_HOST PREFIX
; Sets the error flag when a host still runs after being asked to close.
Function ${PREFIX}CloseRunningHost
  StrCpy $3 0
  ${Do}
    FindWindow $0 "${HOST_WINDOW_CLASS}" "${HOST_WINDOW_TITLE}"
    ${If} $0 == 0
      ; Windows refuses to open a running program's file for writing.
      ClearErrors
      ${If} ${FileExists} "$INSTDIR\tamsel.exe"
        System::Call 'kernel32::CreateFileW(w "$INSTDIR\tamsel.exe", i ${GENERIC_WRITE}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r1'
        ${If} $1 == ${INVALID_HANDLE_VALUE}
          SetErrors
        ${Else}
          System::Call 'kernel32::CloseHandle(p r1)'
        ${EndIf}
      ${EndIf}
      Return
    ${EndIf}
    ; A window that keeps coming back belongs to a host that will not close.
    IntOp $3 $3 + 1
    ${If} $3 > ${HOST_CLOSE_ROUNDS}
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1)'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
    ${If} $2 == 0
      ; Without a handle the end of the process cannot be seen.
      ${Break}
    ${EndIf}
    DetailPrint "Asking Velmora (process $1) to close"
    System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
    System::Call 'kernel32::WaitForSingleObject(p r2, i ${HOST_CLOSE_WAIT_MS}) i .r1'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $1 != ${WAIT_OBJECT_0}
      ${Break}
    ${EndIf}
  ${Loop}
  SetErrors
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING_HOST ""
!insertmacro DEFINE_CLOSE_RUNNING_HOST "un."
