; The installed tree, walked by handle: every element opened through the handle of the folder that
; holds it, as itself (folder_handles.nsh), and judged or deleted through its own handle.
; - Before an upgrade, setup inspects it all. What a user could have put there in a gap of an
;   older version refuses the upgrade: an element that someone else owns or may change (the
;   service would run it, or the host that the service trusts would load it), a link (a file
;   written or deleted through it would land wherever it leads) and a file with more than one name
;   (setting the folder's access list passes down to its files, and so to the file behind the
;   other name).
; - Uninstall and the clean-up after an upgrade delete it, the contents of a folder before the
;   folder, and never through a link: a link is deleted only through a handle that shows the
;   reparse point itself (the link's own, on Windows); otherwise (Wine) it stays where it is.
;   What a program still uses waits and, if it stays in use, goes at the next restart.

!define VISIT_ACCESS 0x00020081  ; READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY
; What a removal adds: delete it, and clear a read-only attribute first.
!define /math REMOVE_ACCESS ${DELETE} | ${FILE_WRITE_ATTRIBUTES}
; No installation goes deeper: a tree that does was made so to exhaust setup.
!define MAX_TREE_DEPTH 32
!define MOVEFILE_DELAY_UNTIL_REBOOT 4
!define INVALID_FILE_ATTRIBUTES -1
!define IN_USE_RETRIES 100
!define IN_USE_RETRY_MS 100

Var TreeMode     ; "inspect", "remove", or "remove-or-schedule" (what stays in use goes at the restart)
Var TreeProblem  ; inspect: why the first element that fails is refused, "" when none
Var TreeInUse    ; remove: how many elements stayed because a program uses them
Var TreeLinks    ; remove: how many links stayed because only their target could be deleted
Var TreeDepth
Var TreeTries    ; how often RemoveItemPatiently tried

!macro DEFINE_INSTALLED_TREE PREFIX
; $R9: a folder's handle opened with FILE_LIST_DIRECTORY; $R1: its path -> visits what it holds as
; $TreeMode says. Keeps $R1-$R9. Uses $0-$9 and $R0.
Function ${PREFIX}VisitFolder
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  IntOp $TreeDepth $TreeDepth + 1
  StrCpy $R8 $R9
  ${If} $TreeDepth > ${MAX_TREE_DEPTH}
    StrCpy $TreeProblem "$R1 holds folders more than ${MAX_TREE_DEPTH} deep"
    IntOp $TreeInUse $TreeInUse + 1
  ${Else}
    System::Alloc ${LISTING_SIZE}
    Pop $R6
    StrCpy $R5 ""
    ${Do}
      StrCpy $R9 $R8
      Call ${PREFIX}NextEntry
      ${If} ${Errors}
        StrCpy $TreeProblem "setup cannot read what $R1 holds (error $1)"
        IntOp $TreeInUse $TreeInUse + 1
        ${Break}
      ${EndIf}
      ${IfThen} $0 == "" ${|} ${Break} ${|}
      StrCpy $R7 $0
      Call ${PREFIX}VisitEntry
      ${If} $TreeMode == "inspect"
      ${AndIf} $TreeProblem != ""
        ${Break}
      ${EndIf}
    ${Loop}
    System::Free $R6
  ${EndIf}
  IntOp $TreeDepth $TreeDepth - 1
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
FunctionEnd

; $R1: the path of an element that stays in use -> it goes at the next restart, when $TreeMode
; says so. Never a link: Windows would delete it by name. Uses $0.
Function ${PREFIX}ScheduleRemoval
  ${If} $TreeMode == "remove-or-schedule"
    System::Call 'kernel32::MoveFileExW(w R1, p 0, i ${MOVEFILE_DELAY_UNTIL_REBOOT}) i .r0'
  ${EndIf}
FunctionEnd

; $R8: a folder's handle; $R1: its path; $R7: the name of an element in it; $1: that element's
; attributes as the folder's listing (or its name) shows them -> visits the element, and what it
; holds, as $TreeMode says. Keeps $R1-$R9. Uses $0-$9 and $R0.
Function ${PREFIX}VisitEntry
  Push $R1
  Push $R3
  Push $R9
  StrCpy $R3 $1
  StrCpy $R1 "$R1\$R7"
  StrCpy $0 ${VISIT_ACCESS}
  ${IfThen} $TreeMode != "inspect" ${|} IntOp $0 $0 | ${REMOVE_ACCESS} ${|}
  StrCpy $1 0
  StrCpy $2 ${FILE_OPEN}
  StrCpy $3 0
  StrCpy $4 ${FOLDER_SHARING}
  Call ${PREFIX}OpenInFolder
  IntOp $5 $R3 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $R9 == 0
    ${If} $TreeMode == "inspect"
      StrCpy $TreeProblem "setup cannot open $R1 (error $1)"
    ${ElseIf} $5 == 0
      ; Held by a program.
      IntOp $TreeInUse $TreeInUse + 1
      Call ${PREFIX}ScheduleRemoval
    ${Else}
      IntOp $TreeLinks $TreeLinks + 1
    ${EndIf}
    Goto visited
  ${EndIf}
  Call ${PREFIX}DescribeHandle
  ${If} ${Errors}
    System::Call 'kernel32::CloseHandle(p R9)'
    ${If} $TreeMode == "inspect"
      StrCpy $TreeProblem "setup cannot read what $R1 is (error $1)"
    ${Else}
      IntOp $TreeInUse $TreeInUse + 1
    ${EndIf}
    Goto visited
  ${EndIf}
  ; A link, whether the listing, the handle or the path the handle reached shows it.
  IntOp $6 $HandleAttributes & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $HandlePath != $R1
    StrCpy $5 1
  ${EndIf}
  IntOp $5 $5 | $6
  IntOp $7 $HandleAttributes & ${FILE_ATTRIBUTE_DIRECTORY}

  ${If} $TreeMode == "inspect"
    ${If} $5 != 0
      StrCpy $TreeProblem "$R1 is a link to another place (a junction or symbolic link)"
    ${ElseIf} $7 == 0
    ${AndIf} $HandleLinks > 1
      StrCpy $TreeProblem "$R1 has more than one name (a hard link): what setup does to it would also reach the file under its other name"
    ${Else}
      Push $R8
      Push $7
      StrCpy $R8 "files"
      Call ${PREFIX}DescribeControl
      Pop $7
      Pop $R8
      ${If} $R0 != ""
        StrCpy $TreeProblem "$R1: $R0"
      ${ElseIf} $7 != 0
        Call ${PREFIX}VisitFolder
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R9)'
  ${ElseIf} $5 != 0
    ${If} $6 != 0
      ; The handle is the link's own: deleting it deletes the link, not what it leads to.
      Call ${PREFIX}DeleteByHandle
      ${IfThen} ${Errors} ${|} IntOp $TreeLinks $TreeLinks + 1 ${|}
    ${Else}
      System::Call 'kernel32::CloseHandle(p R9)'
      IntOp $TreeLinks $TreeLinks + 1
      ${LOG} "$R1 is a link; setup leaves it where it is, and what it leads to as it is."
    ${EndIf}
  ${Else}
    Push $TreeLinks
    Push $HandleAttributes
    ${IfThen} $7 != 0 ${|} Call ${PREFIX}VisitFolder ${|}
    Pop $HandleAttributes
    Call ${PREFIX}ClearReadOnly
    Call ${PREFIX}DeleteByHandle
    Pop $0
    ; A folder that keeps a link stays with it.
    ${If} ${Errors}
    ${AndIf} $TreeLinks == $0
      IntOp $TreeInUse $TreeInUse + 1
      Call ${PREFIX}ScheduleRemoval
    ${EndIf}
  ${EndIf}
  visited:
  Pop $R9
  Pop $R3
  Pop $R1
FunctionEnd

!if "${PREFIX}" == ""
; $R9: the install folder's handle, opened with FILE_LIST_DIRECTORY and READ_CONTROL -> $TreeProblem:
; "" when everything it holds may stay as setup left it, else why not. Uses $0-$9 and $R0.
Function ${PREFIX}InspectInstalledTree
  StrCpy $TreeMode "inspect"
  StrCpy $TreeProblem ""
  StrCpy $TreeInUse 0
  StrCpy $TreeDepth 0
  StrCpy $R1 $INSTDIR
  Call ${PREFIX}VisitFolder
FunctionEnd
!endif

; $R8: a folder's handle; $R1: its path; $R7: the name of an element in it -> removes the element
; and all it holds, never through a link, as $TreeMode says. Uses $0-$9 and $R0.
Function ${PREFIX}RemoveItem
  StrCpy $TreeInUse 0
  StrCpy $TreeLinks 0
  StrCpy $TreeDepth 0
  ; The name is read within the folder that setup holds.
  System::Call 'kernel32::GetFileAttributesW(w "$R1\$R7") i .r1'
  ${IfThen} $1 = ${INVALID_FILE_ATTRIBUTES} ${|} Return ${|}
  Call ${PREFIX}VisitEntry
FunctionEnd

; The same, but what a program still uses is tried again for up to 10 s (a program that was just
; stopped may hold its image a moment longer); what stays goes at the next restart.
Function ${PREFIX}RemoveItemPatiently
  StrCpy $TreeMode "remove"
  StrCpy $TreeTries 0
  ${Do}
    Call ${PREFIX}RemoveItem
    ${IfThen} $TreeInUse == 0 ${|} Return ${|}
    IntOp $TreeTries $TreeTries + 1
    ${IfThen} $TreeTries >= ${IN_USE_RETRIES} ${|} ${Break} ${|}
    Sleep ${IN_USE_RETRY_MS}
  ${Loop}
  Call ${PREFIX}RemoveItemOrSchedule
FunctionEnd

; The same at once: what a program uses goes at the next restart.
Function ${PREFIX}RemoveItemOrSchedule
  StrCpy $TreeMode "remove-or-schedule"
  Call ${PREFIX}RemoveItem
  ${If} $TreeInUse > 0
    ${LOG} "$R1\$R7 is still in use; it is removed when Windows restarts."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_INSTALLED_TREE ""
!insertmacro DEFINE_INSTALLED_TREE "un."
