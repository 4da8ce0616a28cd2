; What setup puts into the install folder, relative to it: the one list that install, upgrade,
; rollback and uninstall walk. The host's files lie in the folder itself, the helper's in a folder
; of their own, so that the service's image and the Core sit apart from everything else.

!define HELPER_FOLDER "helper"
!define HELPER_PROGRAM "helper.exe"
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
!define UNINSTALLER "uninstall.exe"

!macro HOST_FILES DO
  !insertmacro ${DO} "tamsel.exe"
  !insertmacro ${DO} "flutter_windows.dll"
  !insertmacro ${DO} "file_selector_windows_plugin.dll"
  !insertmacro ${DO} "flutter_udid_plugin.dll"
  !insertmacro ${DO} "screen_retriever_windows_plugin.dll"
  !insertmacro ${DO} "tray_manager_plugin.dll"
  !insertmacro ${DO} "url_launcher_windows_plugin.dll"
  !insertmacro ${DO} "window_manager_plugin.dll"
!macroend

; The host's data folder is installed whole.
!define HOST_DATA_FOLDER "data"

!macro HELPER_FILES DO
  !insertmacro ${DO} "${HELPER_FOLDER}\helper.exe"
  !insertmacro ${DO} "${HELPER_FOLDER}\NimbrelCore.exe"
!macroend

Var MoveFailed  ; 1 when the last rename failed

; Moves one item from the folder $R1 to the folder $R2 when it is there; the first item that cannot
; be moved is named in $R0. Windows lets a running program's image and loaded libraries be renamed,
; though not overwritten or deleted, so the running service, Core and host move aside like any
; other file. It refuses to rename a folder while a program has it, or a file in it, open (its
; working folder, a mapped data file): such a folder is moved file by file.
!macro MOVE_ITEM NAME
  ${If} ${FileExists} "$R1\${NAME}"
    ClearErrors
    Rename "$R1\${NAME}" "$R2\${NAME}"
    StrCpy $MoveFailed 0
    ${IfThen} ${Errors} ${|} StrCpy $MoveFailed 1 ${|}
    ${If} $MoveFailed == 1
    ${AndIf} ${FileExists} "$R1\${NAME}\*.*"
      Push "${NAME}"
      Call MoveFolderItems
    ${ElseIf} $MoveFailed == 1
    ${AndIf} $R0 == ""
      StrCpy $R0 "$R1\${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Moves everything in the folder $R1\<relative path on the stack> into $R2 under the same relative
; path, item by item, and removes the emptied folders where it can. The first item that cannot be
; moved is named in $R0. A link inside is moved as it is, never followed.
Function MoveFolderItems
  Exch $0
  Push $1
  Push $2
  Push $3
  CreateDirectory "$R2\$0"
  ; The names first: the folder changes while its items move.
  Push "|"
  FindFirst $1 $2 "$R1\$0\*.*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      Push $2
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  ${Do}
    Pop $2
    ${IfThen} $2 == "|" ${|} ${Break} ${|}
    System::Call 'kernel32::GetFileAttributesW(w "$R1\$0\$2") i .r3'
    IntOp $3 $3 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ClearErrors
    Rename "$R1\$0\$2" "$R2\$0\$2"
    StrCpy $MoveFailed 0
    ${IfThen} ${Errors} ${|} StrCpy $MoveFailed 1 ${|}
    ${If} $MoveFailed == 1
    ${AndIf} $3 == 0
    ${AndIf} ${FileExists} "$R1\$0\$2\*.*"
      Push "$0\$2"
      Call MoveFolderItems
    ${ElseIf} $MoveFailed == 1
    ${AndIf} $R0 == ""
      StrCpy $R0 "$R1\$0\$2"
    ${EndIf}
  ${Loop}
  RMDir "$R1\$0"
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Moves what setup installs from the folder $R1 into the folder $R2 (made when missing): with $R3
; "host" the host's files and data, with "helper" the helper's files and the uninstaller, with
; "all" both. $R0 is left empty, or names the first item that could not be moved; the others are
; moved all the same.
Function MoveInstalledItems
  StrCpy $R0 ""
  CreateDirectory "$R2\${HELPER_FOLDER}"
  ${If} $R3 != "helper"
    !insertmacro HOST_FILES MOVE_ITEM
    !insertmacro MOVE_ITEM "${HOST_DATA_FOLDER}"
  ${EndIf}
  ${If} $R3 != "host"
    !insertmacro HELPER_FILES MOVE_ITEM
    !insertmacro MOVE_ITEM "${UNINSTALLER}"
  ${EndIf}
  RMDir "$R1\${HELPER_FOLDER}"
  RMDir "$R2\${HELPER_FOLDER}"
FunctionEnd

; Removes one item of the folder $R1 (held as $R8) for good, never through a link; what a program
; still uses goes at the next restart.
!macro REMOVE_ITEM NAME
  StrCpy $R7 "${NAME}"
  ${CALL_SHARED} RemoveItemOrSchedule
!macroend
