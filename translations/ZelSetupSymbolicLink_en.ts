<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Es ist ein kritischer Fehler aufgetreten.</source>
        <translation>A critical error has occurred.</translation>
    </message>
    <message>
        <source>symb_link: Zu wenig Parameter. </source>
        <translation>symb_link: Too few parameters. </translation>
    </message>
    <message>
        <source>symb_link: Quelldatei &apos;%1&apos; nicht vorhanden, die Verarbeitung wird abgebrochen.</source>
        <translation>symb_link: Source file &apos;%1&apos; does not exist, processing is aborted.</translation>
    </message>
    <message>
        <source>Quelldatei 
&apos;%1&apos;
 konnte nicht gefunden werden. </source>
        <translation>Source file 
&apos;%1&apos;
 could not be found. </translation>
    </message>
    <message>
        <source>Verknüpfung &apos;%1&apos; schon vorhanden.</source>
        <translation>Shortcut &apos;%1&apos; already exists.</translation>
    </message>
    <message>
        <source>Soll die Verknüpfung überschrieben werden?</source>
        <translation>Should the shortcut be overwritten?</translation>
    </message>
    <message>
        <source>symb_link: Verknüpfung &apos;%1&apos; %2.</source>
        <translation>symb_link: Shortcut &apos;%1&apos; %2.</translation>
    </message>
    <message>
        <source>übersprungen</source>
        <translation>skipped</translation>
    </message>
    <message>
        <source>angelegt</source>
        <translation>created</translation>
    </message>
    <message>
        <source>anlegen fehlgeschlagen</source>
        <translation>creation failed</translation>
    </message>
    <message>
        <source>symb_link: Verknüpfung &apos;%1&apos; %2 wiederhergestellt.</source>
        <translation>symb_link: Shortcut &apos;%1&apos; %2 restored.</translation>
    </message>
    <message>
        <source>symb_link: Verknüpfung &apos;%1&apos; %2 entfernt.</source>
        <translation>symb_link: Shortcut &apos;%1&apos; %2 removed.</translation>
    </message>
    <message>
        <source>erfolgreich</source>
        <translation>successfully</translation>
    </message>
    <message>
        <source>nicht</source>
        <translation>not</translation>
    </message>
    <message>
        <source>symb_link: Das Journal kann nicht geschrieben werden: %1.</source>
        <translation>symb_link: The journal cannot be written: %1.</translation>
    </message>
</context>
</TS>
