; Files and folders by handle. A path is read anew at every use, and whoever may change a folder on
; the way can make it lead elsewhere between a check and the use: a junction, symbolic link or
; mount point put in place of a folder sends every later use of the name wherever it points. So
; setup opens each element relative to the handle of the folder that holds it (NtCreateFile with a
; root directory: nothing above is read again), never through a link (FILE_OPEN_REPARSE_POINT),
; and reads, judges, changes and deletes through the handles it opened.
;
; A handle binds others to its share mode only when it holds read, write, execute or delete access.
; The folders setup holds are open with FILE_LIST_DIRECTORY and share neither delete nor rename:
; while setup holds one, no program can rename, delete or replace it, whenever it opened it.
;
; Wine shows a Linux symbolic link as a reparse point in its folder's listing and by name, but opens
; its target even when told not to follow it, and deleting through that handle deletes the target.
; So an element counts as a link when its folder's listing or its handle says so, or when its
; handle reached another path than the one asked for; and a link is deleted only through a handle
; that shows the reparse point itself, which is the link's own (on Windows), never otherwise.

!define FILE_LIST_DIRECTORY 0x0001
!define FILE_READ_ATTRIBUTES 0x0080
!define DELETE 0x00010000
!define READ_CONTROL 0x00020000
!define WRITE_DAC 0x00040000
!define WRITE_OWNER 0x00080000
!define /math FOLDER_WRITE_SECURITY ${WRITE_DAC} | ${WRITE_OWNER}
!define GENERIC_READ 0x80000000
!define FILE_SHARE_WRITE 2
; Others may open what setup holds, but neither rename nor delete it.
!define /math FOLDER_SHARING ${FILE_SHARE_READ} | ${FILE_SHARE_WRITE}
!define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
; A folder's handle, never its link's target's.
!define /math FOLDER_OPEN_FLAGS ${FILE_FLAG_BACKUP_SEMANTICS} | ${FILE_FLAG_OPEN_REPARSE_POINT}
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define ERROR_NO_MORE_FILES 18
; What GetFinalPathNameByHandleW puts before a path on a drive.
!define FINAL_PATH_PREFIX "\\?\"

; NtCreateFile: what to do, how, and its answers.
!define FILE_OPEN 1
!define FILE_CREATE 2
!define FILE_DIRECTORY_FILE 0x0001
!define FILE_SYNCHRONOUS_IO_NONALERT 0x0020
!define FILE_NON_DIRECTORY_FILE 0x0040
!define FILE_OPEN_FOR_BACKUP_INTENT 0x4000
!define FILE_OPEN_REPARSE_POINT 0x00200000
!define /math OPEN_SYNCHRONOUS_FOR_BACKUP ${FILE_SYNCHRONOUS_IO_NONALERT} | ${FILE_OPEN_FOR_BACKUP_INTENT}
!define /math OPEN_IN_FOLDER_OPTIONS ${OPEN_SYNCHRONOUS_FOR_BACKUP} | ${FILE_OPEN_REPARSE_POINT}
!define OBJ_CASE_INSENSITIVE 0x40
!define STATUS_OBJECT_NAME_NOT_FOUND 0xC0000034
!define STATUS_OBJECT_NAME_COLLISION 0xC0000035
!define STATUS_OBJECT_PATH_NOT_FOUND 0xC000003A

; A folder's listing through its handle (GetFileInformationByHandleEx): entries of
; FILE_ID_BOTH_DIR_INFO, each with the offset of the next first, its attributes at 56, its name's
; length in bytes at 60 and the name at 104.
!define FILE_ID_BOTH_DIRECTORY_INFO 10
!define FILE_ID_BOTH_DIRECTORY_RESTART_INFO 11
!define LISTING_SIZE 8192
!define LISTING_NAME_OFFSET 104
!define FILE_DISPOSITION_INFO 4
; FILE_BASIC_INFO: four times (0: left as they are), then the attributes.
!define FILE_BASIC_INFO 0
!define FILE_BASIC_INFO_SIZE 40
!define FILE_ATTRIBUTE_READONLY 0x1
!define FILE_ATTRIBUTE_NORMAL_ONLY 0x80
!define BY_HANDLE_FILE_INFORMATION_SIZE 52

; More folders than this cannot make a path of NSIS_MAX_STRLEN characters.
!define MAX_HELD_FOLDERS 520

Var HandleAttributes  ; what DescribeHandle read: the attributes,
Var HandleLinks       ; the number of names the file has,
Var HandleId          ; its volume and index,
Var HandlePath        ; and the path the handle reached (without the prefix)
Var HeldFolders       ; the handles setup holds, an array of MAX_HELD_FOLDERS; 0 when none
Var HeldCount

; Calls the installer's or the uninstaller's copy of a function defined for both.
!macro CALL_SHARED NAME
  !ifdef __UNINSTALL__
    Call un.${NAME}
  !else
    Call ${NAME}
  !endif
!macroend
!define CALL_SHARED "!insertmacro CALL_SHARED"

!macro DEFINE_FOLDER_HANDLES PREFIX
; $R8: the handle of a folder, or "" to open the full path $R7 by name (a drive's root); $R7: a
; name in that folder; $0: the access; $1: FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or 0; $2:
; FILE_OPEN or FILE_CREATE; $3: the security descriptor of what is created, or 0; $4: the share
; mode -> $R9: the handle, or 0 with the Windows error code in $1 and the NT status in $2. What is
; opened is never a link's target where Windows can tell (see above). Uses $0-$7.
Function ${PREFIX}OpenInFolder
  IntOp $0 $0 | ${SYNCHRONIZE}
  ${If} $R8 == ""
    System::Call 'kernel32::CreateFileW(w R7, i r0, i r4, p 0, i ${OPEN_EXISTING}, i ${FOLDER_OPEN_FLAGS}, p 0) p .R9 ?e'
    Pop $1
    StrCpy $2 ""
    ${If} $R9 == ${INVALID_HANDLE_VALUE}
      StrCpy $R9 0
    ${Else}
      StrCpy $1 0
    ${EndIf}
    Return
  ${EndIf}
  IntOp $1 $1 | ${OPEN_IN_FOLDER_OPTIONS}
  StrLen $5 $R7
  IntOp $5 $5 * 2
  ; UNICODE_STRING, OBJECT_ATTRIBUTES and IO_STATUS_BLOCK as laid out for 64-bit code.
  System::Call '*(&w${NSIS_MAX_STRLEN} R7) p .r6'
  System::Call '*(&i2 r5, &i2 r5, i 0, p r6) p .r7'
  System::Call '*(i 48, i 0, p R8, p r7, i ${OBJ_CASE_INSENSITIVE}, i 0, p r3, p 0) p .r5'
  System::Call '*(p 0, p 0) p .r3'
  StrCpy $R9 0
  System::Call 'ntdll::NtCreateFile(*p .R9, i r0, p r5, p r3, p 0, i 0, i r4, i r2, i r1, p 0, i 0) i .r2'
  System::Free $3
  System::Free $5
  System::Free $6
  System::Free $7
  ${If} $2 = 0
    StrCpy $1 0
  ${Else}
    StrCpy $R9 0
    System::Call 'ntdll::RtlNtStatusToDosError(i r2) i .r1'
  ${EndIf}
FunctionEnd

; $R9: a handle -> $HandleAttributes, $HandleLinks, $HandleId and $HandlePath; the error flag, with
; the Windows error code in $1, when they cannot be read. Uses $0-$3.
Function ${PREFIX}DescribeHandle
  ClearErrors
  StrCpy $HandlePath ""
  System::Call '*(&i${BY_HANDLE_FILE_INFORMATION_SIZE}) p .r2'
  System::Call 'kernel32::GetFileInformationByHandle(p R9, p r2) i .r0 ?e'
  Pop $1
  ${If} $0 == 0
    System::Free $2
    SetErrors
    Return
  ${EndIf}
  ; Attributes, three times, the volume, the size, the number of names, the index.
  System::Call '*$2(i .r0)'
  StrCpy $HandleAttributes $0
  System::Call '*$2(&v40, i .r0)'
  StrCpy $HandleLinks $0
  System::Call '*$2(&v28, i .r0, &v12, i .r1, i .r3)'
  System::Free $2
  StrCpy $HandleId "$0:$1:$3"
  System::Call 'kernel32::GetFinalPathNameByHandleW(p R9, w .r2, i ${NSIS_MAX_STRLEN}, i 0) i .r0 ?e'
  Pop $1
  ${If} $0 == 0
  ${OrIf} $0 >= ${NSIS_MAX_STRLEN}
    SetErrors
    Return
  ${EndIf}
  StrCpy $3 $2 4
  ${IfThen} $3 == "${FINAL_PATH_PREFIX}" ${|} StrCpy $2 $2 "" 4 ${|}
  StrCpy $HandlePath $2
FunctionEnd

; $R9: a folder's handle opened with FILE_LIST_DIRECTORY; $R6: a buffer of LISTING_SIZE bytes; $R5:
; "" before the first entry, then as this leaves it -> $0: the next entry's name ("" after the
; last), $1: its attributes as the listing shows them; the error flag, with the Windows error code
; in $1, when the listing cannot be read. Uses $2-$4.
Function ${PREFIX}NextEntry
  ClearErrors
  ${Do}
    ${If} $R5 == "end"
      StrCpy $0 ""
      Return
    ${EndIf}
    ${If} $R5 == ""
    ${OrIf} $R5 == 0
      StrCpy $2 ${FILE_ID_BOTH_DIRECTORY_INFO}
      ${IfThen} $R5 == "" ${|} StrCpy $2 ${FILE_ID_BOTH_DIRECTORY_RESTART_INFO} ${|}
      System::Call 'kernel32::GetFileInformationByHandleEx(p R9, i r2, p R6, i ${LISTING_SIZE}) i .r0 ?e'
      Pop $1
      ${If} $0 == 0
        StrCpy $R5 "end"
        StrCpy $0 ""
        ${IfThen} $1 != ${ERROR_NO_MORE_FILES} ${|} SetErrors ${|}
        Return
      ${EndIf}
      StrCpy $R5 $R6
    ${EndIf}
    System::Call '*$R5(i .r2, &v52, i .r1, i .r3)'
    IntPtrOp $4 $R5 + ${LISTING_NAME_OFFSET}
    IntOp $3 $3 / 2
    IntOp $3 $3 + 1
    System::Call 'kernel32::lstrcpynW(w .r0, p r4, i r3)'
    ${If} $2 = 0
      StrCpy $R5 0
    ${Else}
      IntPtrOp $R5 $R5 + $2
    ${EndIf}
    ${If} $0 != "."
    ${AndIf} $0 != ".."
      Return
    ${EndIf}
  ${Loop}
FunctionEnd

!if "${PREFIX}" == ""
; $R9: a folder's handle opened with FILE_LIST_DIRECTORY -> $1: 1 when it holds nothing, else 0;
; the error flag, with the Windows error code in $1, when its listing cannot be read. Read through
; the handle: a name would have to be looked up again. Uses $0, $2-$4, $R5 and $R6.
Function ${PREFIX}IsFolderEmpty
  System::Alloc ${LISTING_SIZE}
  Pop $R6
  StrCpy $R5 ""
  Call ${PREFIX}NextEntry
  System::Free $R6
  ${IfThen} ${Errors} ${|} Return ${|}
  StrCpy $1 0
  ${IfThen} $0 == "" ${|} StrCpy $1 1 ${|}
FunctionEnd
!endif

; Marks what the handle $R9 (opened with DELETE) is for deletion and closes the handle: a folder
; goes only when empty. The error flag, with the Windows error code in $1, when Windows refuses
; (the handle is closed all the same). Uses $0.
Function ${PREFIX}DeleteByHandle
  ClearErrors
  System::Call '*(&i1 1) p .r0'
  System::Call 'kernel32::SetFileInformationByHandle(p R9, i ${FILE_DISPOSITION_INFO}, p r0, i 1) i .r1 ?e'
  System::Free $0
  Pop $0
  System::Call 'kernel32::CloseHandle(p R9)'
  ${If} $1 == 0
    StrCpy $1 $0
    SetErrors
  ${EndIf}
FunctionEnd

; Clears the read-only attribute of what the handle $R9 (opened with FILE_WRITE_ATTRIBUTES) is,
; whose attributes DescribeHandle read: Windows refuses to delete a read-only file. Uses $0 and $1.
Function ${PREFIX}ClearReadOnly
  IntOp $1 $HandleAttributes & ${FILE_ATTRIBUTE_READONLY}
  ${IfThen} $1 == 0 ${|} Return ${|}
  IntOp $1 $HandleAttributes ^ ${FILE_ATTRIBUTE_READONLY}
  ${IfThen} $1 == 0 ${|} StrCpy $1 ${FILE_ATTRIBUTE_NORMAL_ONLY} ${|}
  System::Call '*(l 0, l 0, l 0, l 0, i r1, i 0) p .r0'
  System::Call 'kernel32::SetFileInformationByHandle(p R9, i ${FILE_BASIC_INFO}, p r0, i ${FILE_BASIC_INFO_SIZE}) i .r1'
  System::Free $0
FunctionEnd

; Keeps the handle $R9 open until ReleaseFolders. Uses $0.
Function ${PREFIX}HoldFolder
  ${If} $HeldCount == ""
  ${OrIf} $HeldCount == 0
    IntOp $0 ${MAX_HELD_FOLDERS} * 8
    System::Alloc $0
    Pop $HeldFolders
    StrCpy $HeldCount 0
  ${EndIf}
  IntOp $0 $HeldCount * 8
  IntPtrOp $0 $HeldFolders + $0
  System::Call '*$0(p R9)'
  IntOp $HeldCount $HeldCount + 1
FunctionEnd

; $0: an index into the held handles -> $R9: that handle.
Function ${PREFIX}HeldFolder
  IntOp $R9 $0 * 8
  IntPtrOp $R9 $HeldFolders + $R9
  System::Call '*$R9(p .R9)'
FunctionEnd

; Closes every handle that setup holds, the last first. Uses $0 and $R9.
Function ${PREFIX}ReleaseFolders
  ${If} $HeldCount == ""
  ${OrIf} $HeldCount == 0
    Return
  ${EndIf}
  ${DoWhile} $HeldCount > 0
    IntOp $HeldCount $HeldCount - 1
    StrCpy $0 $HeldCount
    Call ${PREFIX}HeldFolder
    System::Call 'kernel32::CloseHandle(p R9)'
  ${Loop}
  System::Free $HeldFolders
  StrCpy $HeldFolders 0
FunctionEnd
!macroend
!insertmacro DEFINE_FOLDER_HANDLES ""
!insertmacro DEFINE_FOLDER_HANDLES "un."
